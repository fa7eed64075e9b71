/*
 * Turns device messages and page replies into byte frames and back. Both kinds start with a sync
 * byte, carry 16-bit values low byte first and end in a 16-bit checksum over everything between
 * those two. FrameCrc supplies it to the building and the checking side, through a table computed
 * at compile time from the same bit step that FrameCrcBitwise applies directly.
 */
#include "protocol/Frames.h"

#include <algorithm>

namespace tkr {

namespace {

constexpr std::uint16_t kPolynomial = 0x1021;

// One step of the polynomial division: the new bit enters at the bottom, and a 1 pushed out at the
// top subtracts the polynomial. For example, 0x8000 with bit 1 becomes 0x0001, then 0x1020.
constexpr std::uint16_t ShiftInBit(std::uint16_t reg, unsigned bit) {
    const bool top = (reg & 0x8000) != 0;
    reg = static_cast<std::uint16_t>((reg << 1) | bit);
    return top ? static_cast<std::uint16_t>(reg ^ kPolynomial) : reg;
}

// Data bits entering at bit 0 cannot reach bit 15 within one byte, so the
// feedback over eight shifts depends on the register's high byte alone.
constexpr std::array<std::uint16_t, 256> MakeFeedbackTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned high = 0; high < 256; ++high) {
        std::uint16_t reg = static_cast<std::uint16_t>(high << 8);
        for (int i = 0; i < 8; ++i) reg = ShiftInBit(reg, 0);
        // Entry 1, for example: 0x0100 reaches 0x8000 after seven shifts, and the eighth drops
        // that bit and leaves 0x1021.
        table[high] = reg;
    }
    return table;
}

constexpr auto kFeedback = MakeFeedbackTable();

void AppendLe16(ByteSequence& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Feeds each byte in from its highest bit down; gives the same result as FrameCrc without the
// table.
std::uint16_t FrameCrcBitwise(std::uint16_t initial, const std::uint8_t* data, std::size_t count) {
    std::uint16_t reg = initial;
    for (std::size_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) reg = ShiftInBit(reg, (data[i] >> bit) & 1u);
    }
    return reg;
}

// Takes eight bit steps at once: the high byte leaving the register picks the feedback, the data
// byte fills the low end. No zero bytes are appended after the data, so from 0 the bytes 0x12 0x34
// give just 0x1234, and feedback first shows with a third byte.
std::uint16_t FrameCrc(std::uint16_t initial, const std::uint8_t* data, std::size_t count) {
    std::uint16_t reg = initial;
    for (std::size_t i = 0; i < count; ++i) {
        reg = static_cast<std::uint16_t>(((reg << 8) | data[i]) ^ kFeedback[reg >> 8]);
    }
    return reg;
}

ByteSequence BuildPageReply(std::uint16_t pageWord, const TVarLoadPage& page) {
    ByteSequence reply;
    reply.reserve(kPageReplyOverhead + 2 * page.Words.size());
    reply.push_back(kSync);
    reply.push_back(MessageCode::PageReply);
    AppendLe16(reply, pageWord);
    reply.insert(reply.end(), page.Header.begin(), page.Header.end());
    for (auto word : page.Words) AppendLe16(reply, word);
    // The argument is computed before the append grows the buffer, so the checksum covers the code
    // through the last word and not itself.
    AppendLe16(reply, FrameCrc(0, reply.data() + 1, reply.size() - 1));
    return reply;
}

// The page number keeps its low 12 bits and the flags take the top four: page 0x123 with flags 2
// gives 0x2123. Higher bits of either are dropped.
std::uint16_t MakePageWord(std::uint16_t pageNumber, std::uint8_t flags) {
    return static_cast<std::uint16_t>((pageNumber & 0x0FFF) | ((flags & 0x0F) << 12));
}

std::array<std::uint8_t, kDeviceMessageSize> EncodeDeviceMessage(const DeviceMessage& m) {
    std::array<std::uint8_t, kDeviceMessageSize> bytes{
        kSync,
        m.Code,
        static_cast<std::uint8_t>(m.SoftwareVersion & 0xFF),
        static_cast<std::uint8_t>(m.SoftwareVersion >> 8),
        static_cast<std::uint8_t>(m.HardwareVersionMinor & 0xFF),
        static_cast<std::uint8_t>(m.HardwareVersionMinor >> 8),
        m.HardwareVersionRevision,
        m.HardwareVersionMajor,
        static_cast<std::uint8_t>(m.PageWord & 0xFF),
        static_cast<std::uint8_t>(m.PageWord >> 8),
        0,
        0,
    };
    // Covers bytes 1 to 9, the code through the page word; the two zeros after them only hold the
    // checksum's place.
    const std::uint16_t crc = FrameCrc(0, bytes.data() + 1, 9);
    bytes[10] = static_cast<std::uint8_t>(crc & 0xFF);
    bytes[11] = static_cast<std::uint8_t>(crc >> 8);
    return bytes;
}

// Reads up to byte 11, so the caller must have a whole 12-byte message.
bool DeviceMessageChecksumOk(const std::uint8_t* bytes) { return FrameCrc(0, bytes + 1, 9) == Le16(bytes + 10); }

// Checks neither sync nor checksum; it only picks the fields from the offsets EncodeDeviceMessage
// gives them.
DeviceMessage DecodeDeviceMessage(const std::uint8_t* bytes) {
    DeviceMessage m;
    m.Code = bytes[1];
    m.SoftwareVersion = Le16(bytes + 2);
    m.HardwareVersionMinor = Le16(bytes + 4);
    m.HardwareVersionRevision = bytes[6];
    m.HardwareVersionMajor = bytes[7];
    m.PageWord = Le16(bytes + 8);
    return m;
}

const char* ReplyErrorText(ReplyError error) {
    switch (error) {
        case ReplyError::None: return "ok";
        case ReplyError::TooShort: return "reply shorter than 14 bytes";
        case ReplyError::BadSync: return "reply does not start with 0x55";
        case ReplyError::BadCode: return "reply code is not 3";
        case ReplyError::OddLength: return "reply has an odd number of data bytes";
        case ReplyError::BadChecksum: return "reply checksum mismatch";
    }
    return "unknown reply error";
}

// The size test comes first because the later ones read fixed offsets and subtract from `size`.
// `out` is written only after every check has passed, so a refused reply leaves it as it was.
ReplyError ParsePageReply(const std::uint8_t* data, std::size_t size, ParsedPageReply& out) {
    if (size < kPageReplyOverhead) return ReplyError::TooShort;
    if (data[0] != kSync) return ReplyError::BadSync;
    if (data[1] != MessageCode::PageReply) return ReplyError::BadCode;
    if ((size - kPageReplyOverhead) % 2 != 0) return ReplyError::OddLength;
    // Leaves out the sync byte and the two checksum bytes: a 14-byte reply, which has no words, is
    // summed over bytes 1 to 11.
    if (FrameCrc(0, data + 1, size - 3) != Le16(data + size - 2)) return ReplyError::BadChecksum;
    out.PageWord = Le16(data + 2);
    std::copy(data + 4, data + 12, out.Header.begin());
    const std::size_t words = (size - kPageReplyOverhead) / 2;
    out.Words.resize(words);
    for (std::size_t i = 0; i < words; ++i) out.Words[i] = Le16(data + 12 + 2 * i);
    return ReplyError::None;
}

}  // namespace tkr
