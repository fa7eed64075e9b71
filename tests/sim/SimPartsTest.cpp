// The simulator's pieces: line arithmetic, versions, its own .bsk reader and
// writer (checked against the tool's reader), the reply scanner, the summary.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "SimSupport.h"
#include "image/UpdateFile.h"
#include "protocol/Frames.h"
#include "sim/LineFormat.h"
#include "sim/ReplyScanner.h"
#include "sim/RunSummary.h"
#include "sim/SimError.h"
#include "sim/Versions.h"

namespace tkr::sim {
namespace {

using namespace std::chrono_literals;

// A byte on the line costs one start bit, the data bits, one parity bit unless the letter is N,
// and the stop bits. So 8N2 gives 1 + 8 + 0 + 2 = 11 and 8o2 gives 1 + 8 + 1 + 2 = 12. The
// lower-case letter is accepted on purpose.
TEST(LineFormatTest, ParsesFramesAndCountsBits) {
    struct Case {
        const char* text;
        bool valid;
        unsigned bits;
    };
    const Case cases[] = {
        {"8N2", true, 11}, {"8N1", true, 10}, {"7E1", true, 10}, {"8o2", true, 12}, {"5S1", true, 8},
        {"9N1", false, 0}, {"8X1", false, 0}, {"8N3", false, 0}, {"8N", false, 0},  {"8N22", false, 0},
    };
    for (const auto& c : cases) {
        const auto format = ParseLineFormat(115200, c.text);
        // Refused texts come back as an empty optional, so the bit count is compared only when
        // there is a format to ask.
        ASSERT_EQ(format.has_value(), c.valid) << c.text;
        if (format) {
            EXPECT_EQ(format->BitsPerByte(), c.bits) << c.text;
        }
    }
}

TEST(LineFormatTest, TimeOnTheLineIsBitsOverBaud) {
    // The 12-byte figure multiplies before it divides, in 64 bits: 132,000,000,000 / 115200
    // truncates to 1,145,833 ns. Rounding each byte to 95,486 ns instead would leave 115200 bytes
    // 12,800 ns short of 11 s.
    const LineFormat line = *ParseLineFormat(115200, "8N2");
    // 12 bytes of 11 bits at 115200 baud.
    EXPECT_EQ(line.TimeFor(12).count(), 12LL * 11 * 1'000'000'000 / 115200);
    // Computed from the count, so a long run does not drift.
    EXPECT_EQ(line.TimeFor(115200).count(), 11'000'000'000LL);
    // Baud 0 is a valid setting that means an unpaced line: it must yield zero time and not a
    // division by zero. UnpacedRunTakesNoTime relies on it.
    EXPECT_EQ(ParseLineFormat(0, "8N2")->TimeFor(1000).count(), 0);
}

TEST(VersionsTest, ParsesWhatEngineersType) {
    const auto hw = ParseHardwareVersion("2.300.7");
    ASSERT_TRUE(hw);
    EXPECT_EQ(hw->Major, 2);
    EXPECT_EQ(hw->Minor, 300);
    EXPECT_EQ(hw->Revision, 7);
    // Each of the four software parts fills one hex digit, so 1, 10, 2, 11 become 1, A, 2, B. That
    // is also why a part of 16 is refused below.
    EXPECT_EQ(ParseSoftwareVersion("1.10.2.11"), 0x1A2B);
    EXPECT_EQ(SoftwareText(0x1A2B), "1.10.2.11");
    // The largest value of each part must survive the way there and back: 255 for major and
    // revision, 65535 for minor.
    EXPECT_EQ(HardwareText(*ParseHardwareVersion("255.65535.255")), "255.65535.255");
    // One text for each way to fail: too few or too many parts, major or minor one above its
    // limit, an empty part, letters, a trailing space, a sign.
    for (const char* bad : {"2.300", "2.300.7.1", "256.0.0", "1.65536.0", "1..7", "a.b.c", "2.300.7 ", "-1.0.0"}) {
        EXPECT_FALSE(ParseHardwareVersion(bad)) << bad;
    }
    for (const char* bad : {"1.10.2", "16.0.0.0", "1.2.3.4.5", "1.2.3.x"}) EXPECT_FALSE(ParseSoftwareVersion(bad)) << bad;
}

TEST(BskFileTest, SampleReadsBackTheSameWithBothReaders) {
    SampleShape shape;
    shape.Pages = 3;
    shape.Words = 4;
    // A minor of 1234 is 0x04D2: it does not fit one byte, and its two bytes differ, so a
    // truncated or byte-swapped field would show.
    shape.Hardware = {5, 1234, 9};
    shape.Software = 0x2101;
    // The constructor does the work: it writes Content to a temporary file and loads that file
    // through the tool's reader into Image.
    test::Sample sample(shape);

    EXPECT_EQ(sample.Image.Pages.size(), 3u);
    EXPECT_EQ(sample.Image.HardwareVersionMajor, 5);
    EXPECT_EQ(sample.Image.HardwareVersionMinor, 1234);
    EXPECT_TRUE(sample.Image.HasHardwareVersion(9));
    EXPECT_TRUE(sample.Image.HasSoftwareVersion(0x2101));
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(sample.Image.Pages.at(static_cast<int>(k)).Header, sample.Content.Pages[k].Header);
        EXPECT_EQ(sample.Image.Pages.at(static_cast<int>(k)).Words, sample.Content.Pages[k].Words);
    }
    // The same file now goes through the simulator's own reader, so writer and both readers are
    // held to one layout.
    const BskContent again = ReadBsk(sample.Path);
    EXPECT_EQ(again.WordsPerPage, 4u);
    EXPECT_TRUE(again.AcceptsHardware(shape.Hardware));
    // Only the revision differs here, which proves that it is compared too and not just major and
    // minor.
    EXPECT_FALSE(again.AcceptsHardware({5, 1234, 10}));
    EXPECT_TRUE(again.AcceptsSoftware(0x2101));
    EXPECT_EQ(again.Pages[2].Words, sample.Content.Pages[2].Words);
}

TEST(BskFileTest, TinySampleIsPaddedSoTheToolTakesIt) {
    SampleShape shape;
    shape.Pages = 1;
    // With no words a page record is nothing but its header, the smallest page the writer can be
    // asked for.
    shape.Words = 0;
    test::Sample sample(shape);  // the tool's reader refuses files below 282 + H bytes
    // The padding must not turn up as a second page or as words of the first.
    EXPECT_EQ(sample.Image.Pages.size(), 1u);
    EXPECT_TRUE(sample.Image.Pages.at(0).Words.empty());
}

TEST(BskFileTest, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        std::function<void(tkr::test::BskBuilder&)> change;
        const char* reason;
    };
    // Each case spoils one thing in an otherwise readable file, mostly by the smallest step over a
    // limit: 25 bytes where 26 are needed, 21 hardware entries where 20 are allowed. In the last
    // case 600 bytes are enough for the 282 + H check, so that the page record check is the one
    // that refuses.
    const Case cases[] = {
        {"short", [](auto& b) { b.TotalSize = 25; }, "26-byte header"},
        {"magic", [](auto& b) { b.Magic = "BOOT_FILE "; }, "BOOT_FILE"},
        {"hardware list", [](auto& b) { b.HardwareCountField = 21; }, "20 hardware"},
        {"record size", [](auto& b) { b.RecordSize = 7; }, "below 8"},
        {"shorter than 282 + H", [](auto& b) { b.TotalSize = 282; }, "282 + H"},
        {"cut short", [](auto& b) { b.WithPages(40, 8); b.TotalSize = 600; }, "before its last page record"},
    };
    for (const auto& c : cases) {
        // A fresh builder for every case keeps one case's damage out of the next.
        tkr::test::BskBuilder builder;
        builder.WithPages(2, 3);
        c.change(builder);
        try {
            DecodeBsk(builder.Bytes());
            // Reached only if nothing was thrown. ADD_FAILURE does not stop the test, so the
            // remaining cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SimError& error) {
            // Matching the reason, not just the exception type, proves that the intended check
            // refused the file and not an earlier one.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.name << ": " << error.what();
        }
    }
    EXPECT_THROW(ReadBsk("/nonexistent/x.bsk"), SimError);
}

// The tool loads what the simulator reads, page for page, and refuses
// what it refuses; neither reads past the last page record.
TEST(BskFileTest, ReadsFilesAsTheToolDoes) {
    struct Case {
        const char* name;
        std::function<void(tkr::test::BskBuilder&)> change;
        std::uint64_t spare = 0;  // bytes after what the builder writes
    };
    // The cases carry no expected result: the two readers only have to agree. A record of 64 words
    // takes 8 + 128 = 136 bytes, so five of them after 26 + 6 bytes end at 712, and the cut file
    // stops at 711, one byte short.
    const Case cases[] = {
        {"even record size", [](auto&) {}},
        {"odd record size", [](auto& b) { b.RecordSize = 137; }},
        {"odd record size past the padding", [](auto& b) { b.WithPages(5, 64); b.RecordSize = 137; }},
        {"record of a header only", [](auto& b) { b.RecordSize = 9; }},
        {"cut inside the last record", [](auto& b) { b.WithPages(5, 64); b.TotalSize = 26 + 6 + 5 * 136 - 1; }},
        {"a gigabyte after the last page", [](auto& b) { b.WithPages(5, 64); }, std::uint64_t{1} << 30},
    };
    tkr::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tkr::test::BskBuilder builder;
        builder.WithPages(2, 3);
        c.change(builder);
        const auto path = dir / "file.bsk";
        builder.WriteTo(path);
        // Growing a file this way fills it with zeros without writing them out here, so the
        // gigabyte case stays quick unless a reader tries to take in the whole file.
        std::filesystem::resize_file(path, builder.Bytes().size() + c.spare);

        TUpdateImage image;
        // The tool reports failure through Ok, the simulator by throwing. Both are reduced to a
        // yes or no so that they can be compared.
        const bool toolLoads = ReadUpdateFile(path.string(), image).Ok;
        std::optional<BskContent> read;
        try {
            read = ReadBsk(path.string());
        } catch (const SimError& error) {
            EXPECT_FALSE(toolLoads) << error.what();
        }
        ASSERT_EQ(toolLoads, read.has_value());
        // Both refused the file, which counts as agreement, and there are no pages to compare.
        if (!read) continue;
        // This has to be an assertion that stops the test, as the loop below indexes both page
        // lists by the same count.
        ASSERT_EQ(read->Pages.size(), image.Pages.size());
        for (std::size_t k = 0; k < read->Pages.size(); ++k) {
            EXPECT_EQ(read->Pages[k].Header, image.Pages.at(static_cast<int>(k)).Header) << k;
            EXPECT_EQ(read->Pages[k].Words, image.Pages.at(static_cast<int>(k)).Words) << k;
        }
    }
}

// ---- reply scanner ----

class ReplyScannerTest : public ::testing::Test {
protected:
    static ByteSequence Reply(std::uint16_t pageWord, std::size_t words) {
        TVarLoadPage page;
        // Every word has 0x55 as its high byte, so the payload is full of sync bytes as well as
        // the header.
        for (std::size_t i = 0; i < words; ++i) page.Words.push_back(static_cast<std::uint16_t>(0x5500 + i));
        page.Header = {0x55, 0x03, 1, 2, 3, 4, 5, 6};  // sync-like bytes inside must not confuse it
        return BuildPageReply(pageWord, page);
    }
    void Feed(const ByteSequence& bytes, SimTime at = SimTime{}) { scanner.Feed(bytes.data(), bytes.size(), at); }

    std::optional<std::size_t> size;  // what the simulator would say for every page
    // The callback reads size when the scanner asks, so a test may set it after construction. Left
    // empty, it tells the scanner that the length is unknown.
    ReplyScanner scanner{[this](std::uint16_t) { return size; }};
};

TEST_F(ReplyScannerTest, KnownSizeCutsRepliesInPiecesAndTogether) {
    // The overhead is 14 bytes, so each reply here is 14 + 6 = 20 bytes long.
    size = kPageReplyOverhead + 2 * 3;
    const ByteSequence first = Reply(0x3001, 3);
    const ByteSequence second = Reply(0x4002, 3);
    ByteSequence both = first;
    both.insert(both.end(), second.begin(), second.end());
    const SimTime t1 = SimTime{} + 1ms, t2 = SimTime{} + 2ms;
    // Seven bytes arrive at t1; the other 13 and the whole second reply arrive together at t2. The
    // first reply must keep t1, the time of its first byte, although it is complete only at t2.
    scanner.Feed(both.data(), 7, t1);
    EXPECT_FALSE(scanner.Next());
    scanner.Feed(both.data() + 7, both.size() - 7, t2);
    const auto a = scanner.Next();
    const auto b = scanner.Next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Bytes, first);
    EXPECT_EQ(a->FirstByteAt, t1);
    EXPECT_EQ(b->Bytes, second);
    EXPECT_EQ(b->FirstByteAt, t2);
    EXPECT_FALSE(scanner.Next());
    EXPECT_EQ(scanner.TakeStrayBytes(), 0u);
}

TEST_F(ReplyScannerTest, DropsBytesThatCannotStartAReply) {
    size = kPageReplyOverhead + 2 * 2;
    ByteSequence bytes = {0x00, 0x55, 0x02, 0x17};  // a sync byte with the wrong code
    const ByteSequence reply = Reply(5, 2);
    bytes.insert(bytes.end(), reply.begin(), reply.end());
    Feed(bytes);
    const auto got = scanner.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Bytes, reply);
    EXPECT_EQ(got->PageNumber(), 5);
    // The three leading bytes and the junk 0x17 are all counted, and none of them ends up in the
    // reply.
    EXPECT_EQ(scanner.TakeStrayBytes(), 4u);
}

// size stays empty here, so only the checksum can tell where the first 22-byte reply stops and the
// second begins in the 44 bytes fed at once.
TEST_F(ReplyScannerTest, UnknownSizeEndsWhereTheChecksumFits) {
    const ByteSequence first = Reply(1, 4);
    const ByteSequence second = Reply(2, 4);
    ByteSequence both = first;
    both.insert(both.end(), second.begin(), second.end());
    Feed(both);
    const auto a = scanner.Next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Bytes, first);
    const auto b = scanner.Next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Bytes, second);
}

TEST_F(ReplyScannerTest, FlushGivesUpOnAnUnfinishedReply) {
    // The scanner is told to expect 14 + 16 = 30 bytes, but the reply has only 14 + 12 = 26, so
    // Next() keeps waiting for more.
    size = kPageReplyOverhead + 2 * 8;
    const ByteSequence reply = Reply(9, 6);  // two words short of what was expected
    Feed(reply);
    EXPECT_FALSE(scanner.Next());
    const auto rest = scanner.Flush();
    ASSERT_TRUE(rest);
    EXPECT_FALSE(rest->Complete);
    EXPECT_EQ(rest->Bytes.size(), reply.size());
    EXPECT_EQ(rest->ExpectedSize, *size);
    // Flush() hands the remainder out once; a second call finds nothing left.
    EXPECT_FALSE(scanner.Flush());
}

// ---- summary ----

TEST(RunSummaryTest, TurnaroundUsesNearestRank) {
    std::vector<double> samples;
    // The samples go in from largest to smallest, so the result is right only if the function
    // orders them itself.
    for (int i = 100; i >= 1; --i) samples.push_back(i);
    const TurnaroundStats stats = SummarizeTurnarounds(samples);
    EXPECT_EQ(stats.Count, 100u);
    EXPECT_EQ(stats.MinMs, 1);
    // Nearest rank picks a real sample and never averages: rank 50 of 100 gives 50, not 50.5. With
    // one sample every rank is that sample, and an empty list must give a count of 0.
    EXPECT_EQ(stats.MedianMs, 50);
    EXPECT_EQ(stats.P99Ms, 99);
    EXPECT_EQ(stats.MaxMs, 100);
    const TurnaroundStats one = SummarizeTurnarounds({4.5});
    EXPECT_EQ(one.MedianMs, 4.5);
    EXPECT_EQ(one.P99Ms, 4.5);
    EXPECT_EQ(SummarizeTurnarounds({}).Count, 0u);
}

TEST(RunSummaryTest, JsonCarriesTheFiguresScriptsRead) {
    RunSummary summary;
    summary.Result = Outcome::EndedAsAsked;
    summary.Reason = "why";
    summary.PageCount = 4;
    summary.PagesDone = 2;
    summary.BytesSent = 48;
    summary.TurnaroundMs = {1.0, 3.0};
    // The theoretical time is the line time plus the pauses, 10 + 5 = 15. No line format is set,
    // so the frame figures below come from the summary's default.
    summary.LineMs = 10;
    summary.PausesMs = 5;
    const nlohmann::json json = SummaryJson(summary);
    EXPECT_EQ(json["result"], "ended-as-asked");
    EXPECT_EQ(json["exit_code"], 3);
    EXPECT_EQ(json["pages"]["done"], 2);
    EXPECT_EQ(json["bytes_sent"], 48);
    EXPECT_EQ(json["turnaround_ms"]["max"], 3.0);
    EXPECT_EQ(json["theoretical_ms"], 15.0);
    EXPECT_EQ(json["line"]["frame"], "8N2");
    EXPECT_EQ(json["line"]["bits_per_byte"], 11);
    // The text form must give the same outcome name and exit code as the JSON.
    EXPECT_NE(SummaryText(summary).find("ended-as-asked (exit 3): why"), std::string::npos);
}

}  // namespace
}  // namespace tkr::sim
