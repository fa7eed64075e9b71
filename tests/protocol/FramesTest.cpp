/*
 * Pins the wire format byte by byte: the checksum, the 12-byte device message and the page reply.
 * FrameCrc is held first to known values and to FrameCrcBitwise, which then serves as the
 * reference for the checksum of a built reply. Device messages are encoded, decoded and damaged
 * bit by bit. Replies from BuildPageReply go to ParsePageReply either as built or after one
 * change, and must come back whole or give the matching ReplyError. The tests share helpers but no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "protocol/Frames.h"

namespace tkr {
namespace {

ByteSequence Bytes(const std::string& text) { return ByteSequence(text.begin(), text.end()); }

TEST(FrameCrc, KnownVectors) {
    const ByteSequence digits = Bytes("123456789");
    EXPECT_EQ(FrameCrc(0, digits.data(), digits.size()), 0xBEEF);
    EXPECT_EQ(FrameCrcBitwise(0, digits.data(), digits.size()), 0xBEEF);

    // Two zero bytes fed after the data turn it into the augmented (XMODEM) form.
    ByteSequence augmented = digits;
    augmented.insert(augmented.end(), {0, 0});
    EXPECT_EQ(FrameCrc(0, augmented.data(), augmented.size()), 0x31C3);

    const ByteSequence abc = Bytes("abc");
    EXPECT_EQ(FrameCrc(0, abc.data(), abc.size()), 0x1EE4);

    // A count of zero must hand back the start value, 0x1234 or 0, and allow a null pointer.
    EXPECT_EQ(FrameCrc(0x1234, abc.data(), 0), 0x1234);
    EXPECT_EQ(FrameCrc(0, nullptr, 0), 0);
}

TEST(FrameCrc, TableFormEqualsBitwiseOnRandomData) {
    std::mt19937 random(417);
    // Drawn as int and cast later, because the standard does not allow an 8-bit type as the
    // distribution's result.
    std::uniform_int_distribution<int> byte(0, 255);
    // The last two lengths sit just past a 16-bit count: held in one, 65536 would become 0 and
    // 65537 would become 1.
    for (std::size_t length : {1u, 2u, 9u, 255u, 65536u, 65537u}) {
        ByteSequence data(length);
        for (auto& b : data) b = static_cast<std::uint8_t>(byte(random));
        const auto initial = static_cast<std::uint16_t>(random());
        EXPECT_EQ(FrameCrc(initial, data.data(), data.size()), FrameCrcBitwise(initial, data.data(), data.size()))
            << "length " << length;
    }
}

// 11 + 2 * 32763 bytes are checksummed: more than a 16-bit count holds.
TEST(FrameCrc, ReplyForTheLargestPageIsCoveredWhole) {
    std::mt19937 random(5);
    TVarLoadPage page;
    page.Words.resize(32763);
    for (auto& w : page.Words) w = static_cast<std::uint16_t>(random());
    const ByteSequence reply = BuildPageReply(0x0001, page);
    ASSERT_EQ(reply.size(), 14u + 2 * 32763);
    // Leaves out the sync byte in front and the two checksum bytes at the end: 65540 - 3 = 65537,
    // which a 16-bit count would cut to 1.
    const std::size_t covered = reply.size() - 3;
    ASSERT_GT(covered, 0xFFFFu);
    const std::uint16_t crc = FrameCrcBitwise(0, reply.data() + 1, covered);
    EXPECT_EQ(reply[reply.size() - 2], crc & 0xFF);
    EXPECT_EQ(reply[reply.size() - 1], crc >> 8);

    ParsedPageReply parsed;
    EXPECT_EQ(ParsePageReply(reply.data(), reply.size(), parsed), ReplyError::None);
    EXPECT_EQ(parsed.Words, page.Words);
}

TEST(DeviceMessage, ProgressForPageFiveEncodesAsRecorded) {
    DeviceMessage progress;
    progress.Code = MessageCode::Progress;
    progress.PageWord = 5;
    const auto bytes = EncodeDeviceMessage(progress);
    const std::array<std::uint8_t, 12> expected{0x55, 0x01, 0, 0, 0, 0, 0, 0, 0x05, 0x00, 0x61, 0xBD};
    EXPECT_EQ(bytes, expected);
    EXPECT_TRUE(DeviceMessageChecksumOk(bytes.data()));
}

TEST(DeviceMessage, DecodeReadsEveryFieldLittleEndian) {
    const std::uint8_t raw[12] = {0x55, 0x02, 0x2B, 0x1A, 0x2C, 0x01, 0x07, 0xFF, 0x23, 0xF1, 0, 0};
    const DeviceMessage m = DecodeDeviceMessage(raw);
    EXPECT_EQ(m.Code, MessageCode::PageRequest);
    EXPECT_EQ(m.SoftwareVersion, 0x1A2B);
    EXPECT_EQ(m.HardwareVersionMinor, 300);
    EXPECT_EQ(m.HardwareVersionRevision, 7);
    EXPECT_EQ(m.HardwareVersionMajor, 0xFF);
    EXPECT_TRUE(m.LoadingMode());
    EXPECT_EQ(m.PageNumber(), 0x123);
    EXPECT_EQ(m.PageFlags(), 0xF);
    EXPECT_EQ(MakePageWord(0x123, 0xF), 0xF123);

    const auto encoded = EncodeDeviceMessage(m);
    // Ten bytes are compared, since raw carries zeros where the encoder writes its checksum.
    EXPECT_TRUE(std::equal(raw, raw + 10, encoded.begin()));
}

TEST(DeviceMessage, ChecksumCatchesAnyFlippedBit) {
    DeviceMessage request;
    request.Code = MessageCode::PageRequest;
    request.PageWord = 0x0042;
    const auto good = EncodeDeviceMessage(request);
    for (std::size_t i = 1; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            auto bad = good;
            bad[i] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_FALSE(DeviceMessageChecksumOk(bad.data())) << "byte " << i << " bit " << bit;
        }
    }
}

TVarLoadPage SamplePage() {
    TVarLoadPage page;
    page.Header = {0, 1, 2, 3, 4, 5, 6, 7};
    page.Words = {0x1234, 0xABCD};
    return page;
}

TEST(PageReply, EighteenByteReplyAsRecorded) {
    const ByteSequence expected{0x55, 0x03, 0x05, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,
                                0x05, 0x06, 0x07, 0x34, 0x12, 0xCD, 0xAB, 0x75, 0xCC};
    EXPECT_EQ(BuildPageReply(0x0005, SamplePage()), expected);
}

TEST(PageReply, FlagsGoBackUnchanged) {
    // 0xF123 holds page 0x123 in the low 12 bits and flags 0xF in the top four; the reply carries
    // the word whole, low byte first.
    const ByteSequence reply = BuildPageReply(0xF123, SamplePage());
    EXPECT_EQ(reply[2], 0x23);
    EXPECT_EQ(reply[3], 0xF1);
}

TEST(PageReply, EmptyPageGivesFourteenBytes) {
    const ByteSequence reply = BuildPageReply(0x0003, TVarLoadPage{});
    ASSERT_EQ(reply.size(), 14u);
    ParsedPageReply parsed;
    EXPECT_EQ(ParsePageReply(reply.data(), reply.size(), parsed), ReplyError::None);
    EXPECT_TRUE(parsed.Words.empty());
    EXPECT_EQ(parsed.PageWord, 3);
}

TEST(PageReply, ParseRoundTrip) {
    const TVarLoadPage page = SamplePage();
    const ByteSequence reply = BuildPageReply(0xA7FF, page);
    ParsedPageReply parsed;
    ASSERT_EQ(ParsePageReply(reply.data(), reply.size(), parsed), ReplyError::None);
    EXPECT_EQ(parsed.PageWord, 0xA7FF);
    EXPECT_EQ(parsed.Header, page.Header);
    EXPECT_EQ(parsed.Words, page.Words);
}

struct DamagedReply {
    const char* name;
    void (*damage)(ByteSequence&);
    ReplyError expected;
};

class PageReplyErrors : public ::testing::TestWithParam<DamagedReply> {};

TEST_P(PageReplyErrors, AreReportedAndLeaveTheResultAlone) {
    ByteSequence reply = BuildPageReply(0x0005, SamplePage());
    GetParam().damage(reply);
    ParsedPageReply parsed;
    // A marker unlike the page word 5 in the reply, so that a parser writing its result before it
    // has found the error would show.
    parsed.PageWord = 0x7777;
    EXPECT_EQ(ParsePageReply(reply.data(), reply.size(), parsed), GetParam().expected);
    EXPECT_EQ(parsed.PageWord, 0x7777);
}

// The cases also fix which error wins when several apply. Thirteen bytes is an odd length too, yet
// TooShort comes first. Changing r[1] upsets the checksum as well, since that byte is covered, yet
// BadCode is reported. A whole reply has 14 + 2n bytes, so one extra byte, 19 here, means half a
// word. r[12] is the low byte of the first word, where 0x34 becomes 0x24.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageReplyErrors,
    ::testing::Values(
        DamagedReply{"ThirteenBytes", [](ByteSequence& r) { r.resize(13); }, ReplyError::TooShort},
        DamagedReply{"WrongSync", [](ByteSequence& r) { r[0] = 0x54; }, ReplyError::BadSync},
        DamagedReply{"DeviceMessageCode", [](ByteSequence& r) { r[1] = 0x02; }, ReplyError::BadCode},
        DamagedReply{"HalfAWord", [](ByteSequence& r) { r.push_back(0); }, ReplyError::OddLength},
        DamagedReply{"FlippedWordBit", [](ByteSequence& r) { r[12] ^= 0x10; }, ReplyError::BadChecksum},
        DamagedReply{"FlippedChecksum", [](ByteSequence& r) { r.back() ^= 0x01; }, ReplyError::BadChecksum}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tkr
