// The update command up to the port, in-process: what happens before any
// device can answer.
#include "cli/UpdateCommand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>

#include "cli/FakeTerminal.h"
#include "cli/FlashMain.h"
#include "platform/ErrorText.h"
#include "platform/File.h"
#include "support/BskBuilder.h"

namespace tkr::cli {
namespace {

using test::BskBuilder;

class UpdateBeforeThePort : public ::testing::Test {
protected:
    // A port that does not exist: a command that tried to open it would end
    // with status 3 after its single attempt.
    std::vector<std::string> Args(const std::string& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--port", (dir / "no-port").string(), "--file", file, "--open-timeout", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    test::TempDir dir;
    test::FakeTerminal terminal;
};

struct RefusedCase {
    const char* name;
    std::optional<std::size_t> cutTo;  // none: no file at all
    const char* message;  // none: the system's text for a missing file
};

class RefusedFile : public UpdateBeforeThePort, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFile, EndsWithStatusTwoBeforeTheConfirmation) {
    const auto& c = GetParam();
    const auto path = (dir / "file.bsk").string();
    if (c.cutTo) {
        BskBuilder file;
        file.WithPages(2, 200);  // 848 bytes
        file.TotalSize = *c.cutTo;
        file.WriteTo(path);
    }
    EXPECT_EQ(FlashMain(Args(path, {"--yes", "--json"}), terminal), kExitUsage);
    EXPECT_EQ(terminal.err.str(), (c.message ? std::string(c.message) : WithFullStop(platform::MissingFileText())) + "\n");
    EXPECT_TRUE(terminal.out.str().empty()) << terminal.out.str();
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFile,
                         ::testing::Values(RefusedCase{"Missing", std::nullopt, nullptr},
                                           RefusedCase{"HeaderCut", 25, "Bad file format."},
                                           RefusedCase{"PagesCut", 500, "Bad file format."}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(UpdateBeforeThePort, NoTerminalDeclinesTheStartAndLeavesThePortAlone) {
    const auto path = (dir / "file.bsk").string();
    BskBuilder().WithPages(2, 4).WriteTo(path);
    terminal.inputIsTerminal = false;

    EXPECT_EQ(FlashMain(Args(path, {"--json"}), terminal), kExitIncomplete);
    const auto result = nlohmann::json::parse(terminal.out.str());
    EXPECT_EQ(result["result"], "incomplete");
    EXPECT_EQ(result["message"], nullptr);
    EXPECT_EQ(result["pages_sent"], 0);
    EXPECT_NE(terminal.err.str().find(kStartConfirmationText), std::string::npos);
    EXPECT_NE(terminal.err.str().find("[y/n] n (standard input is not a terminal)"), std::string::npos);
}

TEST_F(UpdateBeforeThePort, AnUnwritableTraceIsBadUsage) {
    const auto path = (dir / "file.bsk").string();
    BskBuilder().WithPages(2, 4).WriteTo(path);
    EXPECT_EQ(FlashMain(Args(path, {"--yes", "--trace", (dir / "no-dir" / "t.txt").string()}), terminal), kExitUsage);
    EXPECT_NE(terminal.err.str().find("Cannot write the trace file"), std::string::npos);
    EXPECT_TRUE(terminal.out.str().empty());
}

#ifndef _WIN32  // the codes below are errno values, as the POSIX serial port reports them
TEST(OpenFailureHint, NamesTheUsualCauses) {
    const struct {
        int code;
        const char* part;
    } cases[] = {
        {EACCES, "dialout group"},
        {EBUSY, "another program holds it"},
        {ENOENT, "--list-ports"},
        {EIO, ""},
    };
    for (const auto& c : cases) {
        const std::string hint = OpenFailureHint(platform::SysResult::Failure(c.code, "text"));
        if (*c.part == '\0') {
            EXPECT_TRUE(hint.empty()) << c.code << ": " << hint;
        } else {
            EXPECT_NE(hint.find(c.part), std::string::npos) << c.code << ": " << hint;
        }
    }
}
#endif

}  // namespace
}  // namespace tkr::cli
