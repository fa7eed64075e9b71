// What the trace and the progress line say about frames and numbers.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ProgressLine.h"
#include "cli/TraceWriter.h"
#include "protocol/Frames.h"

namespace tkr::cli {
namespace {

// Encodes a device message with fixed versions, so the cases differ only in code, page and flags.
// Hardware reads as major.minor.revision, 2.300.7; software is printed one hex digit at a time, so
// 0x1A2B becomes 1.10.2.11.
std::vector<std::uint8_t> Message(std::uint8_t code, std::uint16_t page, std::uint8_t flags) {
    DeviceMessage m;
    m.Code = code;
    m.SoftwareVersion = 0x1A2B;
    m.HardwareVersionMinor = 300;
    m.HardwareVersionRevision = 7;
    m.HardwareVersionMajor = 2;
    m.PageWord = MakePageWord(page, flags);
    const auto bytes = EncodeDeviceMessage(m);
    return {bytes.begin(), bytes.end()};
}

// Builds a whole reply frame carrying the given number of equal words; 0 words is valid and gives
// the EmptyReply case.
std::vector<std::uint8_t> Reply(std::uint16_t page, std::uint8_t flags, int words) {
    TVarLoadPage p;
    p.Words.assign(static_cast<std::size_t>(words), 0x1234);
    return BuildPageReply(MakePageWord(page, flags), p);
}

// Inverts byte 6 without redoing the checksum, so the frame keeps its length but no longer checks.
// In a device message that byte belongs to the hardware revision: 7 ^ 0xFF is 248, hence
// hw=2.300.248 in the BadChecksum case. The input needs at least seven bytes.
std::vector<std::uint8_t> Corrupt(std::vector<std::uint8_t> bytes) {
    bytes[6] ^= 0xFF;
    return bytes;
}

struct FrameCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* summary;
};

class DescribeFrameSays : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DescribeFrameSays, CodePageFlagsAndVersions) {
    const auto& c = GetParam();
    EXPECT_EQ(DescribeFrame(c.bytes.data(), c.bytes.size()), c.summary);
}

// The page word holds both values: page 4095 with flags 0xA must come back as page=4095 flags=10,
// neither spilling into the other. A device message with a bad checksum is still described field
// by field, while a broken reply gives just the reason.
INSTANTIATE_TEST_SUITE_P(
    Frames, DescribeFrameSays,
    ::testing::Values(
        FrameCase{"Request", Message(PageRequest, 3, 0), "PageRequest code=2 page=3 flags=0 hw=2.300.7 sw=1.10.2.11 crc=ok"},
        FrameCase{"ProgressWithFlags", Message(Progress, 4095, 0xA),
                  "Progress code=1 page=4095 flags=10 hw=2.300.7 sw=1.10.2.11 crc=ok"},
        FrameCase{"Failure", Message(DeviceFailure, 0, 0), "DeviceFailure code=4 page=0 flags=0 hw=2.300.7 sw=1.10.2.11 crc=ok"},
        FrameCase{"UnknownCode", Message(9, 1, 0), "Unknown code=9 page=1 flags=0 hw=2.300.7 sw=1.10.2.11 crc=ok"},
        FrameCase{"BadChecksum", Corrupt(Message(PageRequest, 3, 0)),
                  "PageRequest code=2 page=3 flags=0 hw=2.300.248 sw=1.10.2.11 crc=bad"},
        FrameCase{"Reply", Reply(12, 3, 4), "PageReply code=3 page=12 flags=3 words=4"},
        FrameCase{"EmptyReply", Reply(5, 0, 0), "PageReply code=3 page=5 flags=0 words=0"},
        FrameCase{"BrokenReply", Corrupt(Reply(5, 0, 2)), "PageReply bad: reply checksum mismatch"},
        FrameCase{"Noise", {0x00, 0x55}, "noise"}),
    [](const auto& test) { return std::string(test.param.name); });

// One trace line taken apart; direction is stored without the padding that the trace writes after
// "in".
struct TraceLine {
    std::string direction;
    std::vector<std::uint8_t> bytes;
    std::string summary;
};

// Parses every line; times must not go back.
std::vector<TraceLine> ParseTrace(const std::string& text) {
    // Seconds with three decimals, a direction padded to three characters, lower-case hex bytes
    // with single blanks between them, then the summary after the bar. At least one byte is
    // required.
    const std::regex line(R"( *(\d+\.\d{3}) (in |out) ((?:[0-9a-f]{2} )*[0-9a-f]{2}) \| (.*))");
    std::istringstream lines(text);
    std::vector<TraceLine> parsed;
    double last = -1;
    for (std::string one; std::getline(lines, one);) {
        std::smatch m;
        // A line of another shape is reported and skipped, so the remaining lines are still parsed
        // and the caller sees a smaller count.
        if (!std::regex_match(one, m, line)) {
            ADD_FAILURE() << "does not parse: " << one;
            continue;
        }
        EXPECT_GE(std::stod(m[1]), last);
        last = std::stod(m[1]);
        TraceLine entry{m[2] == "in " ? "in" : "out", {}, m[4]};
        std::istringstream hex(m[3]);
        for (std::string byte; hex >> byte;) entry.bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
        parsed.push_back(std::move(entry));
    }
    return parsed;
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// As the scanner reports them: every received byte on exactly one line, in
// the order received, a damaged frame on one line with the bytes thrown
// away behind its sync byte.
TEST(TraceWriter, EveryReceivedByteOnOneLineInOrder) {
    std::string out;
    // The sink collects the text in memory and reports success, which keeps the trace going.
    TraceWriter trace([&](std::string_view text, std::string&) {
        out += text;
        return true;
    });
    const std::vector<std::uint8_t> noise{0x01, 0x02, 0x03};
    const auto damaged = Corrupt(Message(PageRequest, 2, 0));
    // What the scanner throws away after a damaged frame: the frame's own bytes behind the sync
    // byte, followed by two bytes that were never part of it. The trace has to split this one call
    // between two lines.
    const std::vector<std::uint8_t> afterDamaged = Join({damaged.begin() + 1, damaged.end()}, {0xAA, 0xBB});
    const auto request = Message(PageRequest, 1, 0);
    const auto reply = Reply(1, 0, 2);
    // Cut short: a sync byte three bytes in begins the next frame.
    const auto cut = Corrupt(Message(Progress, 3, 0));
    const auto last = Corrupt(Message(Progress, 4, 0));

    trace.Discarded(noise.data(), noise.size());
    // Just the frame's start is passed, and its remaining bytes arrive through Discarded. The
    // damaged line can't be completed here, because how many of those bytes belong to it is not
    // yet known.
    trace.DamagedFrame(damaged.data());
    trace.Discarded(afterDamaged.data(), afterDamaged.size());
    trace.Received(request.data(), request.size());
    trace.Sent(reply);
    trace.DamagedFrame(cut.data());
    // With the sync byte these two make three, so the line for this frame must end there when the
    // next damaged frame is reported.
    trace.Discarded(cut.data() + 1, 2);
    trace.DamagedFrame(last.data());
    // The run ends with part of the bytes behind that sync byte received.
    trace.Unfinished(last.data() + 1, 5);
    // Must come before the text is read, so that no line is still waiting for more bytes.
    trace.Finish();

    const auto lines = ParseTrace(out);
    // Noise, damaged frame, the two spare bytes, request, reply, cut frame, lone sync byte and
    // unfinished rest make eight. The count is fatal on mismatch because the checks below index up
    // to 7.
    ASSERT_EQ(lines.size(), 8u) << out;
    const auto damagedText = "damaged: " + DescribeFrame(damaged.data(), damaged.size());
    EXPECT_EQ(lines[0].bytes, noise);
    EXPECT_EQ(lines[0].summary, "noise");
    EXPECT_EQ(lines[1].bytes, damaged);
    EXPECT_EQ(lines[1].summary, damagedText);
    EXPECT_NE(lines[1].summary.find("crc=bad"), std::string::npos);
    EXPECT_EQ(lines[2].bytes, (std::vector<std::uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(lines[2].summary, "noise");
    EXPECT_EQ(lines[3].bytes, request);
    EXPECT_EQ(lines[3].summary, DescribeFrame(request.data(), request.size()));
    EXPECT_EQ(lines[4].direction, "out");
    EXPECT_EQ(lines[4].bytes, reply);
    // The hex shows the three bytes really consumed, while the summary describes the whole frame
    // as it was reported.
    EXPECT_EQ(lines[5].bytes, std::vector<std::uint8_t>(cut.begin(), cut.begin() + 3));
    EXPECT_EQ(lines[5].summary, "damaged: " + DescribeFrame(cut.data(), cut.size()));
    // The sync byte stands alone, since the five bytes after it were reported as unfinished and
    // get their own line; together the two lines cover six bytes, none twice.
    EXPECT_EQ(lines[6].bytes, std::vector<std::uint8_t>(last.begin(), last.begin() + 1));
    EXPECT_EQ(lines[7].bytes, std::vector<std::uint8_t>(last.begin() + 1, last.begin() + 6));
    EXPECT_EQ(lines[7].summary, "unfinished: " + DescribeFrame(last.data() + 1, 5));
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(lines[k].direction, "in");
    EXPECT_EQ(lines[7].direction, "in");
}

// After the sink has returned false once, a second frame must not reach it, and the reason it gave
// stays readable through WriteError.
TEST(TraceWriter, StopsAtTheFirstFailedWriteAndKeepsItsReason) {
    int writes = 0;
    TraceWriter trace([&](std::string_view, std::string& reason) {
        ++writes;
        reason = "No space left on device";
        return false;
    });
    const auto request = Message(PageRequest, 1, 0);
    trace.Received(request.data(), request.size());
    trace.Received(request.data(), request.size());
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(trace.WriteError(), "No space left on device");
}

// The sample's values are, in order, the label, pages done, pages in total, bytes and seconds.
struct ProgressCase {
    const char* name;
    ProgressSample sample;
    const char* text;
};

class ProgressTextSays : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTextSays, PagesRateAndTimeLeft) {
    EXPECT_EQ(ProgressText(GetParam().sample), GetParam().text);
}

// The rate is bytes over seconds, and the time left goes by pages: 16 pages in 10 s leave 48
// pages, or 30 s; 1 page in 10 s leaves 199 pages, 1990 s, shown as 33:10. With no time elapsed
// there is no rate, and with no page done there is no time left, even if bytes have already moved.
INSTANTIATE_TEST_SUITE_P(
    Samples, ProgressTextSays,
    ::testing::Values(
        ProgressCase{"BeforeTheFirstPage", {"", 0, 64, 0, 0}, "page 0/64"},
        ProgressCase{"RateBeforeAnyProgress", {"Прогресс обновления:", 0, 64, 300, 0.5},
                     "Прогресс обновления: page 0/64, 600 B/s"},
        ProgressCase{"QuarterAfterTenSeconds", {"", 16, 64, 4000, 10}, "page 16/64, 400 B/s, 0:30 left"},
        ProgressCase{"LongRun", {"", 1, 200, 100, 10}, "page 1/200, 10 B/s, 33:10 left"},
        ProgressCase{"Done", {"", 64, 64, 6400, 8}, "page 64/64, 800 B/s, 0:00 left"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tkr::cli
