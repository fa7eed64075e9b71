// What the trace and the progress line say about frames and numbers.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/ProgressLine.h"
#include "cli/TraceWriter.h"
#include "protocol/Frames.h"

namespace tkr::cli {
namespace {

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

std::vector<std::uint8_t> Reply(std::uint16_t page, std::uint8_t flags, int words) {
    TVarLoadPage p;
    p.Words.assign(static_cast<std::size_t>(words), 0x1234);
    return BuildPageReply(MakePageWord(page, flags), p);
}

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

TEST(TraceWriter, OneParsableLinePerFrameWithRisingTimes) {
    std::ostringstream out;
    TraceWriter trace(out);
    const auto request = Message(PageRequest, 1, 0);
    const auto reply = Reply(1, 0, 2);
    trace.Received(request.data(), request.size());
    trace.Sent(reply);

    const std::regex line(R"( *(\d+\.\d{3}) (in |out) ((?:[0-9a-f]{2} )*[0-9a-f]{2}) \| (.*))");
    std::istringstream lines(out.str());
    std::string text;
    std::vector<std::smatch> parsed;
    std::vector<std::string> kept;
    while (std::getline(lines, text)) kept.push_back(text);
    ASSERT_EQ(kept.size(), 2u) << out.str();
    double last = -1;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(kept[i], m, line)) << kept[i];
        EXPECT_GE(std::stod(m[1]), last);
        last = std::stod(m[1]);
        EXPECT_EQ(m[2], i == 0 ? "in " : "out");
        const auto& bytes = i == 0 ? request : reply;
        EXPECT_EQ(m[3].length(), bytes.size() * 3 - 1);
        EXPECT_EQ(m[4], DescribeFrame(bytes.data(), bytes.size()));
    }
}

struct ProgressCase {
    const char* name;
    ProgressSample sample;
    const char* text;
};

class ProgressTextSays : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTextSays, PagesRateAndTimeLeft) {
    EXPECT_EQ(ProgressText(GetParam().sample), GetParam().text);
}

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
