// The update command up to the port, in-process: what happens before any
// device can answer.
#include "cli/UpdateCommand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "cli/FakeTerminal.h"
#include "cli/FlashMain.h"
#include "os/ErrorText.h"
#include "files/File.h"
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
    const std::string message = c.message ? std::string(c.message) : WithFullStop(platform::MissingFileText());
    EXPECT_EQ(terminal.err.str(), message + "\n");
    // Still the one object a script waits for.
    const auto result = nlohmann::json::parse(terminal.out.str());
    EXPECT_EQ(result["error"], message);
    EXPECT_EQ(result["result"], "incomplete");
    EXPECT_EQ(result["pages_sent"], 0);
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

#ifndef _WIN32  // named pipes and /dev paths
// What a hostile or careless command line gets: an answer at once, never a
// hang, and with --json exactly one object on standard output.
struct EdgeCase {
    const char* name;
    std::vector<std::string> args;  // "FILE": a good update file, "FIFO": a named pipe, "PORT": a missing port
    int status;
    const char* errorPart;  // on standard error
    const char* jsonKey;    // in the object on standard output; its text holds `jsonPart`
    const char* jsonPart;
};

class FrontEndEdge : public UpdateBeforeThePort, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(FrontEndEdge, AnswersAtOnceWithOneJsonObject) {
    const auto& c = GetParam();
    const auto good = (dir / "good.bsk").string();
    BskBuilder().WithPages(2, 4).WriteTo(good);
    const auto fifo = (dir / "fifo.bsk").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args;
    for (const auto& a : c.args) {
        args.push_back(a == "FILE" ? good : a == "FIFO" ? fifo : a == "PORT" ? (dir / "no-port").string() : a);
    }
    args.push_back("--json");

    EXPECT_EQ(FlashMain(args, terminal), c.status) << terminal.err.str();
    EXPECT_NE(terminal.err.str().find(c.errorPart), std::string::npos) << terminal.err.str();
    const std::string out = terminal.out.str();
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    const auto result = nlohmann::json::parse(out);
    ASSERT_TRUE(result.contains(c.jsonKey)) << out;
    EXPECT_NE(result[c.jsonKey].get<std::string>().find(c.jsonPart), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, FrontEndEdge,
    ::testing::Values(
        EdgeCase{"FifoAsUpdateFile", {"--port", "PORT", "--file", "FIFO", "--yes"}, kExitUsage,
                 "Not a regular file: it is a pipe.", "error", "Not a regular file: it is a pipe."},
        EdgeCase{"FifoInspected", {"--inspect", "FIFO"}, kExitUsage, "Not a regular file", "error", "a pipe"},
        EdgeCase{"DevNullAsPort", {"--port", "/dev/null", "--file", "FILE", "--yes"}, kExitPortFailed,
                 "Cannot open /dev/null: /dev/null is a character device, not a terminal device.", "port_error",
                 "not a terminal device"},
        EdgeCase{"RegularFileAsPort", {"--port", "FILE", "--file", "FILE", "--yes"}, kExitPortFailed,
                 "is a regular file, not a terminal device", "port_error", "is a regular file"},
        EdgeCase{"DirectoryAsPort", {"--port", "/", "--file", "FILE", "--yes"}, kExitPortFailed,
                 "/ is a directory", "port_error", "directory"},
        EdgeCase{"TimeoutNan", {"--port", "PORT", "--file", "FILE", "--open-timeout", "nan"}, kExitUsage,
                 "--open-timeout: expected a number of seconds from 0 to 86400, not 'nan'", "error", "'nan'"},
        EdgeCase{"TimeoutInfinite", {"--port", "PORT", "--file", "FILE", "--open-timeout", "inf"}, kExitUsage,
                 "not 'inf'", "error", "from 0 to 86400"},
        EdgeCase{"TimeoutOverflows", {"--port", "PORT", "--file", "FILE", "--open-timeout", "1e999"}, kExitUsage,
                 "not '1e999'", "error", "1e999"},
        EdgeCase{"TimeoutWord", {"--port", "PORT", "--file", "FILE", "--open-timeout", "abc"}, kExitUsage,
                 "expected a number of seconds from 0 to 86400, not 'abc'", "error", "'abc'"},
        EdgeCase{"TimeoutTrailingText", {"--port", "PORT", "--file", "FILE", "--open-timeout", "5s"}, kExitUsage,
                 "not '5s'", "error", "'5s'"},
        EdgeCase{"UnknownOption", {"--port", "PORT", "--file", "FILE", "--force"}, kExitUsage, "--force", "error",
                 "--force"},
        EdgeCase{"NoFile", {"--port", "PORT"}, kExitUsage, "--port and --file", "error", "--port and --file"},
        // A named pipe nobody reads would hold open() before the signals are watched.
        EdgeCase{"FifoAsTrace", {"--port", "PORT", "--file", "FILE", "--yes", "--trace", "FIFO"}, kExitUsage,
                 "Cannot write the trace file", "error", "it is a pipe that nobody reads"},
        EdgeCase{"FifoAsLog", {"--port", "PORT", "--file", "FILE", "--yes", "--log", "FIFO"}, kExitUsage,
                 "Cannot write the run log", "error", "it is a pipe that nobody reads"},
        EdgeCase{"DirectoryAsTrace", {"--port", "PORT", "--file", "FILE", "--yes", "--trace", "/"}, kExitUsage,
                 "Cannot write the trace file '/': Is a directory", "error", "Is a directory"}),
    [](const auto& test) { return std::string(test.param.name); });

// The same file under another name is found before anything is opened for
// writing: the update file, or the log, comes out of it as it went in.
TEST_F(UpdateBeforeThePort, TheSameFileTwiceIsBadUsageAndLeftAlone) {
    const auto update = (dir / "u.bsk").string();
    BskBuilder().WithPages(2, 4).WriteTo(update);
    const auto log = (dir / "runs.log").string();
    {
        std::ofstream(log) << "{\"run\":1}\n";
    }
    const auto linked = (dir / "linked.bsk").string();
    const auto hardLinked = (dir / "hard.bsk").string();
    const auto logLink = (dir / "runs-link.log").string();
    std::filesystem::create_symlink(update, linked);
    std::filesystem::create_hard_link(update, hardLinked);
    std::filesystem::create_symlink(log, logLink);
    const auto contents = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string updateBefore = contents(update), logBefore = contents(log);

    const std::vector<std::vector<std::string>> cases{
        {"--trace", linked},
        {"--trace", hardLinked},
        {"--log", hardLinked},
        {"--log", log, "--trace", logLink},
    };
    for (const auto& extra : cases) {
        terminal.out.str("");
        terminal.err.str("");
        std::vector<std::string> args = Args(update, {"--yes", "--json"});
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(FlashMain(args, terminal), kExitUsage) << extra[1];
        EXPECT_NE(terminal.err.str().find("is the file of"), std::string::npos) << terminal.err.str();
        EXPECT_EQ(contents(update), updateBefore) << extra[1];
        EXPECT_EQ(contents(log), logBefore) << extra[1];
    }
}

// A pseudo-terminal of the test's own, to stand for a serial port and for a
// terminal that is not the tool's.
class OwnTerminal {
public:
    OwnTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) path_ = ::ptsname(master_);
    }
    ~OwnTerminal() {
        if (master_ >= 0) ::close(master_);
    }
    OwnTerminal(const OwnTerminal&) = delete;
    OwnTerminal& operator=(const OwnTerminal&) = delete;
    const std::string& Path() const { return path_; }

private:
    int master_;
    std::string path_;
};

// Where an output would land is found out before anything is opened: through
// links, dangling ones too, and never on the port or another terminal.
TEST_F(UpdateBeforeThePort, AnOutputThatWouldLandOnAnotherIsRefusedFirst) {
    OwnTerminal port, otherTerminal;
    ASSERT_FALSE(port.Path().empty());
    ASSERT_FALSE(otherTerminal.Path().empty());
    const auto update = (dir / "u.bsk").string();
    BskBuilder().WithPages(2, 4).WriteTo(update);
    const auto at = [&](const char* name) { return (dir / name).string(); };
    std::filesystem::create_symlink("T.txt", at("L.lnk"));          // T.txt is not there yet
    std::filesystem::create_symlink("L.lnk", at("LL.lnk"));         // a chain to it
    std::filesystem::create_symlink("X.txt", at("X1.lnk"));
    std::filesystem::create_symlink(at("X.txt"), at("X2.lnk"));     // absolute, also dangling
    std::filesystem::create_directory_symlink(dir.path(), at("folder.lnk"));
    std::filesystem::create_symlink(port.Path(), at("port.lnk"));
    std::filesystem::create_symlink("u.bsk", at("u.lnk"));

    struct Case {
        const char* name;
        std::vector<std::string> outputs;
        const char* errorPart;
    };
    const Case cases[] = {
        {"DanglingLinkToTheTrace", {"--log", at("L.lnk"), "--trace", at("T.txt")}, "is the file of --log"},
        {"ChainOfLinksToTheTrace", {"--log", at("T.txt"), "--trace", at("LL.lnk")}, "is the file of --log"},
        {"TwoDanglingLinksToOneFile", {"--log", at("X1.lnk"), "--trace", at("X2.lnk")}, "is the file of --log"},
        {"ThroughALinkedFolder", {"--log", at("runs.log"), "--trace", at("folder.lnk/runs.log")},
         "is the file of --log"},
        {"DanglingLinkInALinkedFolder", {"--log", at("folder.lnk/L.lnk"), "--trace", at("T.txt")},
         "is the file of --log"},
        {"LinkToTheUpdateFile", {"--trace", at("u.lnk")}, "is the file of --file"},
        {"TraceIsThePort", {"--trace", port.Path()}, "is the serial port"},
        {"LogIsThePortThroughALink", {"--log", at("port.lnk")}, "is the serial port"},
        {"TraceIsAnotherTerminal", {"--trace", otherTerminal.Path()}, "is a character device"},
        {"LogIsADeviceOfZeros", {"--log", "/dev/zero"}, "is a character device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.out.str("");
        terminal.err.str("");
        std::vector<std::string> args{"--port", port.Path(), "--file", update, "--yes", "--json"};
        args.insert(args.end(), c.outputs.begin(), c.outputs.end());
        EXPECT_EQ(FlashMain(args, terminal), kExitUsage);
        EXPECT_NE(terminal.err.str().find(c.errorPart), std::string::npos) << terminal.err.str();
        // Nothing was made for it.
        for (const char* never : {"T.txt", "X.txt", "runs.log"}) {
            EXPECT_FALSE(std::filesystem::exists(at(never))) << never;
        }
    }
}

// The null and full devices and the tool's own standard output or error are no port
// and no file of another output.
TEST_F(UpdateBeforeThePort, TheNullDeviceAndTheToolsOwnStreamsAreOutputs) {
    const auto update = (dir / "u.bsk").string();
    BskBuilder().WithPages(2, 4).WriteTo(update);
    for (const char* output : {"/dev/null", "/dev/full", "/dev/stdout", "/dev/stderr", "/dev/fd/2"}) {
        for (const char* option : {"--trace", "--log"}) {
            const ParsedCommandLine parsed = ParseCommandLine({"--port", "p", "--file", update, option, output});
            EXPECT_TRUE(parsed.Options) << option << " " << output << ": " << parsed.Error;
        }
    }
    // Both thrown away is no conflict.
    const ParsedCommandLine both =
        ParseCommandLine({"--port", "p", "--file", update, "--log", "/dev/null", "--trace", "/dev/null"});
    EXPECT_TRUE(both.Options) << both.Error;
}

// A trace is emptied only once its run has started: a run that never
// starts leaves the one an earlier run wrote as it was.
TEST_F(UpdateBeforeThePort, ARunThatNeverStartsLeavesTheTraceAlone) {
    const auto good = (dir / "good.bsk").string();
    BskBuilder().WithPages(2, 4).WriteTo(good);
    const auto trace = (dir / "trace.txt").string();
    const std::string earlier = "      1.000 in  55 01 | an earlier run's line\n";
    struct Case {
        const char* name;
        std::string file;
        bool yes;  // without it, and without a terminal, the start is declined
        std::optional<std::string> port;  // none: a port that is not there
        int status;
    };
    const Case cases[] = {
        {"PortDoesNotOpen", good, true, std::nullopt, kExitPortFailed},
        {"PortIsARegularFile", good, true, good, kExitPortFailed},
        {"FileMissing", (dir / "missing.bsk").string(), true, std::nullopt, kExitUsage},
        {"StartDeclined", good, false, std::nullopt, kExitIncomplete},
    };
    terminal.inputIsTerminal = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(trace, std::ios::binary) << earlier; }
        std::vector<std::string> args = Args(c.file, {"--trace", trace});
        if (c.yes) args.push_back("--yes");
        if (c.port) args[1] = *c.port;
        EXPECT_EQ(FlashMain(args, terminal), c.status) << terminal.err.str();
        std::ifstream in(trace, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
    }
}

TEST(CommandLineSeconds, TakesFiniteNumbersInRange) {
    for (const char* text : {"0", "0.25", "86400", "1e3"}) {
        const auto parsed = ParseCommandLine({"--port", "p", "--file", "f", "--open-timeout", text});
        ASSERT_TRUE(parsed.Options) << text << ": " << parsed.Error;
        EXPECT_DOUBLE_EQ(parsed.Options->OpenTimeoutSeconds, std::stod(text));
    }
}
#endif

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
