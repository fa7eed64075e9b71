// The telnet layer: data with 0xFF in it both ways, commands cut out of the
// data wherever the network splits them, and the client's answers to what a
// server proposes.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "ports/TelnetCodec.h"

namespace tkr::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = TelnetCommand::Kind;
using namespace telnet;

// What one decoder has appended after its last Feed: the data with telnet taken out, and the
// commands in the order they came.
struct Decoded {
    Bytes data;
    std::vector<TelnetCommand> commands;
};

// Fed in pieces of `piece` bytes, as the network may cut them.
Decoded Decode(const Bytes& wire, std::size_t piece) {
    // One decoder serves all the pieces, because a command begun in one piece may end in the next
    // and the decoder has to remember where it was.
    TelnetDecoder decoder;
    Decoded out;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
        // The last piece takes what is left: 12 bytes in pieces of 5 go in as 5, 5 and 2. Without
        // the min, subspan would reach past the end of the wire.
        const std::size_t size = std::min(piece, wire.size() - at);
        decoder.Feed(std::span(wire).subspan(at, size), out.data, out.commands);
    }
    return out;
}

// A stream as it travels and what must come out of it. The name becomes part of the test's name,
// so it holds letters and digits only.
struct DecodeCase {
    const char* name;
    Bytes wire;
    Bytes data;
    std::vector<TelnetCommand> commands;
};

class TelnetDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TelnetDecoding, SameWhereverTheNetworkCutsTheBytes) {
    const DecodeCase& c = GetParam();
    // Pieces of 1 split every pair, such as kIac from its verb or the two halves of a doubled
    // 0xFF. Pieces of 2 and 3 move the cuts elsewhere, and size() + 1 feeds the whole stream at
    // once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, c.wire.size() + 1}) {
        const Decoded got = Decode(c.wire, piece);
        EXPECT_EQ(got.data, c.data) << "pieces of " << piece;
        // Stops here on a wrong count, since the loop below indexes the decoded commands by the
        // expected number.
        ASSERT_EQ(got.commands.size(), c.commands.size()) << "pieces of " << piece;
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            EXPECT_EQ(got.commands[i].Verb, c.commands[i].Verb) << i;
            EXPECT_EQ(got.commands[i].Option, c.commands[i].Option) << i;
            EXPECT_EQ(got.commands[i].Payload, c.commands[i].Payload) << i;
        }
    }
}

// A negotiation carries its option and no payload. For a subnegotiation the byte after kSb is the
// option and the rest, up to kIac kSe, is the payload with doubled 0xFF undone: 101, 0, 1, 0xFF,
// 0xFF, 0 gives five payload bytes. A command without an option, like 241, is reported with its
// own code in Option.
INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetDecoding,
    ::testing::Values(
        DecodeCase{"PlainData", {0x55, 0x01, 0x02}, {0x55, 0x01, 0x02}, {}},
        DecodeCase{"DoubledFfIsOneDataByte", {0x55, 0xff, 0xff, 0xff, 0xff, 0x07}, {0x55, 0xff, 0xff, 0x07}, {}},
        DecodeCase{"NegotiationsBetweenData",
                   {0x01, kIac, kWill, kBinary, 0x02, kIac, kDo, kComPort, 0x03},
                   {0x01, 0x02, 0x03},
                   {{Kind::Will, kBinary, {}}, {Kind::Do, kComPort, {}}}},
        DecodeCase{"SubnegotiationWithDoubledFfInside",
                   {kIac, kSb, kComPort, 101, 0x00, 0x01, kIac, kIac, 0x00, kIac, kSe, 0x55},
                   {0x55},
                   {{Kind::Subnegotiation, kComPort, {101, 0x00, 0x01, 0xff, 0x00}}}},
        DecodeCase{"OtherCommandsAreNoData", {0x01, kIac, 241, 0x02}, {0x01, 0x02}, {{Kind::Other, 241, {}}}},
        // A command inside an unfinished subnegotiation ends it and counts
        // on its own; nothing of the subnegotiation reaches the data.
        DecodeCase{"CommandCutsASubnegotiationShort",
                   {kIac, kSb, kComPort, 107, 0x20, kIac, kWont, 3, 0x09},
                   {0x09},
                   {{Kind::Wont, 3, {}}}}),
    [](const auto& test) { return std::string(test.param.name); });

// A server that never seems to finish must not grow the payload without bound. The bytes past the
// limit are dropped but still belong to the subnegotiation, so of the 1006 bytes on the wire only
// the 0x55 after kSe is data.
TEST(TelnetDecoding, LongSubnegotiationIsCutAtItsLimit) {
    Bytes wire{kIac, kSb, kComPort};
    wire.insert(wire.end(), 1000, 0x41);
    wire.insert(wire.end(), {kIac, kSe, 0x55});
    const Decoded got = Decode(wire, 7);
    EXPECT_EQ(got.data, Bytes{0x55});
    ASSERT_EQ(got.commands.size(), 1u);
    EXPECT_EQ(got.commands[0].Payload.size(), TelnetDecoder::kMaxPayload);
}

// Encoding followed by decoding must give the same bytes, 0xFF included.
TEST(TelnetEncoding, EveryByteValueComesBackAsSent) {
    Bytes all(512);
    // The counter is a single byte wide and runs from 0 to 255, so this half holds exactly one
    // 0xFF.
    std::iota(all.begin(), all.begin() + 256, std::uint8_t{0});
    std::fill(all.begin() + 256, all.end(), 0xff);  // a page of erased words
    Bytes wire;
    AppendEscaped(all, wire);
    // Each 0xFF costs one byte more: one in the first half and 256 in the second make 257, so 512
    // bytes become 769.
    EXPECT_EQ(wire.size(), all.size() + 257);
    EXPECT_EQ(Decode(wire, 5).data, all);
}

TEST(TelnetEncoding, ComPortCommandEscapesItsValue) {
    Bytes wire;
    const Bytes value{0x00, 0x01, 0xff, 0x00};
    // The value's 0xFF is doubled like any data byte, while the kIac of the frame around it stays
    // single; otherwise the server could not tell the value from the end of the command.
    AppendComPortCommand(ComPort::SetBaudRate, value, wire);
    EXPECT_EQ(wire, (Bytes{kIac, kSb, kComPort, 1, 0x00, 0x01, 0xff, 0xff, 0x00, kIac, kSe}));
}

// What a serial device server says on connecting, and what the client says back.
TEST(ComPortClient, AgreesToItsOwnOptionsAndRefusesOthersOnce) {
    ComPortClient client;
    Bytes replies;
    const std::vector<TelnetCommand> greeting{
        {Kind::Will, 3, {}}, {Kind::Do, 3, {}},       {Kind::Will, 1, {}},       {Kind::Dont, 1, {}},
        {Kind::Do, kBinary, {}}, {Kind::Will, kBinary, {}}, {Kind::Do, kComPort, {}}, {Kind::Will, 3, {}},
    };
    // All replies gather in one buffer, so a second answer to the repeated WILL 3 at the end would
    // show as extra bytes.
    for (const auto& command : greeting) client.Take(command, replies);
    // Agreement here rests on binary in both directions (DO and WILL) and DO for the port option.
    EXPECT_TRUE(client.Agreed());
    EXPECT_FALSE(client.Refused());
    // Suppress go-ahead and echo are declined, each once; WONT/DONT get no answer.
    EXPECT_EQ(replies, (Bytes{kIac, kDont, 3, kIac, kWont, 3, kIac, kDont, 1}));
}

TEST(ComPortClient, ServerWithoutTheOptionIsRefused) {
    ComPortClient client;
    Bytes replies;
    client.Take({Kind::Do, kBinary, {}}, replies);
    client.Take({Kind::Will, kBinary, {}}, replies);
    // Binary is settled both ways by now, so the refusal comes from this DONT alone.
    client.Take({Kind::Dont, kComPort, {}}, replies);
    EXPECT_FALSE(client.Agreed());
    EXPECT_TRUE(client.Refused());
}

// An answer carries the request's code plus 100: SetBaudRate goes out as 1 and is answered by 101.
// Each answer raises that command's count and replaces its last value, so a caller can tell a new
// answer from an old one even when the values are equal.
TEST(ComPortClient, CountsAnswersAndKeepsTheModemState) {
    ComPortClient client;
    Bytes replies;
    client.Take({Kind::Subnegotiation, kComPort, {101, 0x00, 0x01, 0xc2, 0x00}}, replies);
    client.Take({Kind::Subnegotiation, kComPort, {102, 8}}, replies);
    client.Take({Kind::Subnegotiation, kComPort, {102, 7}}, replies);
    client.Take({Kind::Subnegotiation, kComPort, {107, 0x20}}, replies);
    // Not ours, or not an answer: ignored.
    client.Take({Kind::Subnegotiation, 24, {102, 5}}, replies);
    // Code 2 is the request's own number, not the answer's 102, so the count for SetDataSize stays
    // at 2.
    client.Take({Kind::Subnegotiation, kComPort, {2, 5}}, replies);
    // An empty payload has no code byte to look at and must be passed over.
    client.Take({Kind::Subnegotiation, kComPort, {}}, replies);
    EXPECT_EQ(client.AnswerTo(ComPort::SetBaudRate).Count, 1u);
    EXPECT_EQ(client.AnswerTo(ComPort::SetBaudRate).Last, (Bytes{0x00, 0x01, 0xc2, 0x00}));
    EXPECT_EQ(client.AnswerTo(ComPort::SetDataSize).Count, 2u);
    EXPECT_EQ(client.AnswerTo(ComPort::SetDataSize).Last, Bytes{7});
    EXPECT_EQ(client.AnswerTo(ComPort::SetControl).Count, 0u);
    // The state came as 107, which the server sends unasked; its one value byte is kept here.
    EXPECT_EQ(client.ModemState(), std::optional<std::uint8_t>(0x20));
    EXPECT_TRUE(replies.empty());
}

}  // namespace
}  // namespace tkr::platform
