#pragma once
// The frames on the wire between the tool and the device's boot loader, for
// both ends: the tool builds replies and reads device messages; the device
// simulator does the opposite with the same code.
//
// Device message, 12 bytes: 55 code sw(2) hwMinor(2) hwRev hwMajor pageWord(2) crc(2).
// Page reply, 14 + 2n bytes: 55 03 pageWord(2) header(8) words(2n) crc(2).
// Both checksums cover every byte but the sync byte and the checksum itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/UpdateImage.h"

namespace tkr {

using ByteSequence = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kSync = 0x55;
inline constexpr std::size_t kDeviceMessageSize = 12;
inline constexpr std::size_t kPageReplyOverhead = 14;
inline constexpr std::uint8_t kLoadingModeMajor = 0xFF;

enum MessageCode : std::uint8_t {
    Progress = 1,
    PageRequest = 2,
    PageReply = 3,
    DeviceFailure = 4,
};

// Bit by bit into the low end of the register, polynomial 0x1021, no zero
// bits fed after the data: not CRC-16/XMODEM. The count is not limited to 16
// bits, so a reply for the largest page is covered whole.
std::uint16_t FrameCrc(std::uint16_t initial, const std::uint8_t* data, std::size_t count);

// The same checksum, one bit at a time; kept as the reference for FrameCrc.
std::uint16_t FrameCrcBitwise(std::uint16_t initial, const std::uint8_t* data, std::size_t count);

// The complete reply to a page request, checksum included. `pageWord` is the
// request's bytes 8-9, so its flags go back unchanged.
ByteSequence BuildPageReply(std::uint16_t pageWord, const TVarLoadPage& page);

struct DeviceMessage {
    std::uint8_t Code = 0;
    std::uint16_t SoftwareVersion = 0;
    std::uint16_t HardwareVersionMinor = 0;
    std::uint8_t HardwareVersionRevision = 0;
    std::uint8_t HardwareVersionMajor = 0;
    std::uint16_t PageWord = 0;

    std::uint16_t PageNumber() const { return PageWord & 0x0FFF; }
    std::uint8_t PageFlags() const { return static_cast<std::uint8_t>(PageWord >> 12); }
    bool LoadingMode() const { return HardwareVersionMajor == kLoadingModeMajor; }
};

std::uint16_t MakePageWord(std::uint16_t pageNumber, std::uint8_t flags);

// The 12 bytes of a message, checksum included (the device's side).
std::array<std::uint8_t, kDeviceMessageSize> EncodeDeviceMessage(const DeviceMessage& message);

// True when bytes 10-11 hold the checksum of bytes 1-9. `bytes` holds 12 bytes.
bool DeviceMessageChecksumOk(const std::uint8_t* bytes);

// Field by field, without verifying. `bytes` holds 12 bytes.
DeviceMessage DecodeDeviceMessage(const std::uint8_t* bytes);

// A reply as the device reads it.
struct ParsedPageReply {
    std::uint16_t PageWord = 0;
    std::array<std::uint8_t, 8> Header{};
    std::vector<std::uint16_t> Words;
};

enum class ReplyError {
    None,
    TooShort,      // fewer than 14 bytes
    BadSync,       // byte 0 is not 0x55
    BadCode,       // byte 1 is not 3
    OddLength,     // the words do not come in whole pairs
    BadChecksum,
};

const char* ReplyErrorText(ReplyError error);

// Checks a whole reply of `size` bytes and fills `out` when it is sound.
ReplyError ParsePageReply(const std::uint8_t* data, std::size_t size, ParsedPageReply& out);

}  // namespace tkr
