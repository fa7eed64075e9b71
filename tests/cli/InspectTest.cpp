/*
 * Builds update files, good and malformed, runs FlashMain with --inspect on them in-process and
 * checks the exit status and both forms of output, text and JSON. Small helpers start from a valid
 * builder and change one or two fields, so a case shows just what sets it apart; the builder
 * writes the file into a temporary directory and a FakeTerminal collects what is printed. Its
 * streams accumulate, so a test that inspects twice with one terminal clears them in between.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "cli/CommandLine.h"
#include "cli/FlashMain.h"
#include "cli/FakeTerminal.h"
#include "os/ErrorText.h"
#include "files/File.h"
#include "support/BskBuilder.h"

namespace tkr::cli {
namespace {

using test::BskBuilder;
using Strings = std::vector<std::string>;

// A file that loads, with what inspection must report about it. A warning doesn't stop a file from
// loading: the exit status and "loads" stay the same.
struct LoadsCase {
    const char* name;
    BskBuilder file;
    int pageCount;
    int recordSize;
    int wordsPerPage;
    Strings hardware;
    Strings software;
    const char* warning = nullptr;  // part of what a device makes of it; none: no warning
};

// The record size follows from the word count: an 8-byte header plus two bytes per word, so 4
// words give 16 and 0 words give 8.
BskBuilder Pages(int count, int words) {
    BskBuilder b;
    b.WithPages(count, words);
    return b;
}

// Replaces both version lists, in the order given; an empty list is allowed. The builder is taken
// by value, so the caller's copy stays as it was.
BskBuilder With(BskBuilder b, std::vector<std::uint16_t> hardware, std::vector<std::uint16_t> software) {
    b.Hardware = std::move(hardware);
    b.Software = std::move(software);
    return b;
}

// The size field is changed after the pages are laid out. The 1 byte left after the header is half
// a word, so words per page rounds down to 0, and the file still loads.
BskBuilder OddRecord() {
    BskBuilder b = Pages(2, 0);
    b.RecordSize = 9;  // one byte past the header: no whole word
    return b;
}

// Each case runs on a fresh fixture, so the directory and the terminal are not shared between
// cases.
class InspectLoads : public ::testing::TestWithParam<LoadsCase> {
protected:
    test::TempDir dir;
    test::FakeTerminal terminal;
};

TEST_P(InspectLoads, JsonListsTheFileInFileOrder) {
    const auto& c = GetParam();
    const auto path = (dir / "file.bsk").string();
    c.file.WriteTo(path);

    // Fatal on failure, because the output is parsed as JSON next and would throw if it were
    // something else.
    ASSERT_EQ(FlashMain({"--inspect", path, "--json"}, terminal), kExitDone) << terminal.err.str();
    const auto json = nlohmann::json::parse(terminal.out.str());
    EXPECT_EQ(json["page_count"], c.pageCount);
    EXPECT_EQ(json["page_record_size"], c.recordSize);
    EXPECT_EQ(json["words_per_page"], c.wordsPerPage);
    EXPECT_EQ(json["hardware_versions"].get<Strings>(), c.hardware);
    EXPECT_EQ(json["software_versions"].get<Strings>(), c.software);
    EXPECT_EQ(json["loads"], true);
    if (c.warning) {
        EXPECT_NE(json["warning"].get<std::string>().find(c.warning), std::string::npos) << json["warning"];
    } else {
        // Without a warning the key is expected to hold null, so a reader of the JSON can tell the
        // two cases apart by that value.
        EXPECT_TRUE(json["warning"].is_null()) << json["warning"];
    }
    EXPECT_TRUE(terminal.err.str().empty());

    // The text says it on the line that says whether the file loads.
    terminal.out.str("");
    ASSERT_EQ(FlashMain({"--inspect", path}, terminal), kExitDone);
    // The plain form includes the line end, so a warning appended to a file that should have none
    // makes the search fail.
    const std::string loads = c.warning ? "Loads:             yes, but " : "Loads:             yes\n";
    EXPECT_NE(terminal.out.str().find(loads), std::string::npos) << terminal.out.str();
    if (c.warning) {
        EXPECT_NE(terminal.out.str().find(c.warning), std::string::npos) << terminal.out.str();
    }
}

// Hardware entries are revisions printed behind 2.300, and {9, 7, 300} must not come out sorted.
// Page numbers run from 0 to 4095, so 4096 pages just fit, while with 4097 the last page, number
// 4096, can't be asked for and a warning is due.
INSTANTIATE_TEST_SUITE_P(
    Files, InspectLoads,
    ::testing::Values(
        LoadsCase{"ThreePages", Pages(3, 4), 3, 16, 4, {"2.300.7"}, {"1.10.2.11"}},
        LoadsCase{"ListsKeepFileOrder", With(Pages(1, 2), {9, 7, 300}, {0x0100, 0x1A2B}), 1, 12, 2,
                  {"2.300.9", "2.300.7", "2.300.300"}, {"0.1.0.0", "1.10.2.11"}},
        LoadsCase{"NoPagesNoSoftware", With(Pages(0, 4), {7}, {}), 0, 16, 4, {"2.300.7"}, {},
                  "no pages: the device's request for page 0 is answered with an empty page, and no run"},
        LoadsCase{"HeaderOnlyRecords", Pages(5, 0), 5, 8, 0, {"2.300.7"}, {"1.10.2.11"}},
        LoadsCase{"EveryPageNumberOnce", Pages(4096, 0), 4096, 8, 0, {"2.300.7"}, {"1.10.2.11"}},
        LoadsCase{"MorePagesThanPageNumbers", Pages(4097, 0), 4097, 8, 0, {"2.300.7"}, {"1.10.2.11"},
                  "pages 4096 to 4096 are never sent, and no run with this file can end complete"},
        LoadsCase{"OddRecordSize", OddRecord(), 2, 9, 0, {"2.300.7"}, {"1.10.2.11"}}),
    [](const auto& test) { return std::string(test.param.name); });

// Covers the text form's labels and their alignment, and the comma between several versions, which
// the parameterized cases don't look at.
TEST(Inspect, TextShowsCountsAndVersions) {
    test::TempDir dir;
    test::FakeTerminal terminal;
    const auto path = (dir / "file.bsk").string();
    With(Pages(3, 4), {7, 9}, {0x1A2B}).WriteTo(path);

    ASSERT_EQ(FlashMain({"--inspect", path}, terminal), kExitDone);
    const std::string text = terminal.out.str();
    for (const char* part : {"Loads:             yes", "Pages:             3", "Page record size:  16 bytes",
                             "Words per page:    4", "Hardware versions: 2.300.7, 2.300.9",
                             "Software versions: 1.10.2.11"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

// A file padded far beyond its last page (sparse, so it takes no room) is
// inspected from its pages alone and says how much follows them.
TEST(Inspect, SaysWhatFollowsTheLastPage) {
    struct Case {
        const char* Name;
        std::uint64_t Spare;
        const char* Line;  // nullptr: no such line
    };
    // The shift is done in 64 bits, since 3 << 30 doesn't fit in an int. The result, 3221225472,
    // is also above the signed 32-bit limit of 2147483647, so a count kept in such a type would
    // show here.
    const Case cases[] = {
        {"NothingAfter", 0, nullptr},
        {"ThreeGigabytesAfter", std::uint64_t{3} << 30, "After last page:   3221225472 bytes, not read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir dir;
        const auto path = dir / "padded.bsk";
        const BskBuilder file = Pages(300, 4);  // beyond the shortest length, so nothing is padding
        file.WriteTo(path);
        // The spare length is added to the size the builder produced; with 0 the file keeps its
        // length and must report nothing after the last page.
        std::filesystem::resize_file(path, file.Bytes().size() + c.Spare);

        test::FakeTerminal terminal;
        ASSERT_EQ(FlashMain({"--inspect", path.string(), "--json"}, terminal), kExitDone) << terminal.err.str();
        // The JSON gives the number in both cases, 0 included, whereas the text leaves the line
        // out when nothing follows.
        EXPECT_EQ(nlohmann::json::parse(terminal.out.str())["bytes_after_last_page"], c.Spare);
        terminal.out.str("");
        ASSERT_EQ(FlashMain({"--inspect", path.string()}, terminal), kExitDone);
        const bool said = terminal.out.str().find("After last page:") != std::string::npos;
        EXPECT_EQ(said, c.Line != nullptr) << terminal.out.str();
        if (c.Line) {
            EXPECT_NE(terminal.out.str().find(c.Line), std::string::npos) << terminal.out.str();
        }
    }
}

// A file that can't be loaded, or none at all, with the message expected on standard error.
struct RefusedCase {
    const char* name;
    std::optional<BskBuilder> file;  // none: the file does not exist
    const char* message;  // none: the system's text for a missing file
};

// Sets the file's total length independently of its contents.
BskBuilder Cut(BskBuilder b, std::size_t size) {
    b.TotalSize = size;
    return b;
}

BskBuilder Magic(std::string magic) {
    BskBuilder b = Pages(1, 4);
    b.Magic = std::move(magic);
    return b;
}

BskBuilder HardwareCount(std::uint16_t count) {
    BskBuilder b = Pages(1, 4);
    b.Hardware.assign(count, 7);
    return b;
}

// Changes the record size alone. 7 is one below the 8-byte page header and is refused; 8 is the
// smallest size that loads in the cases above.
BskBuilder Record(std::uint16_t size) {
    BskBuilder b = Pages(1, 4);
    b.RecordSize = size;
    return b;
}

// Two records of 8 + 400 bytes are stored while the count field claims three, so the file ends 408
// bytes before its pages do.
BskBuilder MorePagesThanStored() {
    BskBuilder b = Pages(2, 200);
    b.PageCountField = 3;
    return b;
}

class InspectRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(InspectRefuses, WithStatusTwoAndTheReason) {
    const auto& c = GetParam();
    test::TempDir dir;
    test::FakeTerminal terminal;
    const auto path = (dir / "file.bsk").string();
    if (c.file) c.file->WriteTo(path);

    // Both forms must give the same status and the same line on standard error; --json adds an
    // object on standard output, which otherwise stays empty.
    for (const Strings& json : {Strings{}, Strings{"--json"}}) {
        terminal.out.str("");
        terminal.err.str("");
        Strings args{"--inspect", path};
        args.insert(args.end(), json.begin(), json.end());
        EXPECT_EQ(FlashMain(args, terminal), kExitUsage);
        // The text for a missing file comes from the system and may differ between platforms, so
        // it is asked for at run time rather than written into the case.
        const std::string message = c.message ? std::string(c.message) : WithFullStop(platform::MissingFileText());
        EXPECT_EQ(terminal.err.str(), message + "\n");
        if (json.empty()) {
            EXPECT_TRUE(terminal.out.str().empty()) << terminal.out.str();
        } else {
            // Compared as raw text, so key order and spacing count. The message is put in
            // unescaped, which works as long as it has no quotes or backslashes.
            EXPECT_EQ(terminal.out.str(), "{\"error\":\"" + message + "\",\"loads\":false}\n");
        }
    }
}

// The malformed files share one message, so the case name is what tells them apart in a failure.
// Names may hold only letters, digits and underscores and must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Files, InspectRefuses,
    ::testing::Values(RefusedCase{"Missing", std::nullopt, nullptr},
                      RefusedCase{"ShorterThanHeader", Cut(Pages(0, 4), 25), "Bad file format."},
                      RefusedCase{"MagicWithBlank", Magic("BOOT_FILE "), "Bad file format."},
                      RefusedCase{"TwentyOneHardwareEntries", HardwareCount(21), "Bad file format."},
                      RefusedCase{"RecordBelowHeader", Record(7), "Bad file format."},
                      RefusedCase{"EndsInsidePages", MorePagesThanStored(), "Bad file format."}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tkr::cli
