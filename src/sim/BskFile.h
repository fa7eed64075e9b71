#pragma once
// The simulator's own reading and writing of update files (.bsk): it must
// judge the tool's replies against the file independently of the tool's reader.
//
// Layout, little-endian: "BOOT_FILE\0", 2 unused, page count N, record size R,
// 2 unused, hardware minor, 1 unused, hardware major, list sizes H and S;
// H hardware revisions, S software versions, 2 unused, then N records of an
// 8-byte header and W = (R - 8) / 2 words, 8 + 2W bytes each (an odd R's
// spare byte is not stored).

#include <cstdint>
#include <string>
#include <vector>

#include "image/UpdateImage.h"
#include "protocol/Frames.h"
#include "sim/Versions.h"

namespace tkr::sim {

inline constexpr std::size_t kBskHeaderSize = 26;
inline constexpr std::size_t kMaxHardwareEntries = 20;
inline constexpr std::size_t kMaxPages = 4096;        // page numbers are 12 bits on the wire
inline constexpr std::size_t kMaxWordsPerPage = 32763;  // the record size is a 16-bit field

struct BskContent {
    std::uint8_t HardwareMajor = 0;
    std::uint16_t HardwareMinor = 0;
    std::vector<std::uint16_t> HardwareRevisions;
    std::vector<std::uint16_t> SoftwareVersions;
    std::size_t WordsPerPage = 0;
    std::vector<TVarLoadPage> Pages;  // page k at index k, each with WordsPerPage words

    bool AcceptsHardware(const HardwareVersion& version) const;
    bool AcceptsSoftware(std::uint16_t version) const;
};

struct SampleShape {
    std::size_t Pages = 16;
    std::size_t Words = 64;
    HardwareVersion Hardware;
    std::uint16_t Software = 0x1A2B;
    std::uint64_t Seed = 417;
};

// Random pages; the versions lists accept exactly `shape`'s hardware and software.
BskContent MakeSample(const SampleShape& shape);

// Short files are padded with zeros: the tool refuses files below 282 + H bytes.
ByteSequence EncodeBsk(const BskContent& content);

// Throws SimError saying what is wrong with the bytes. Refuses what the
// tool refuses (a short file, a record size below 8, a file that ends
// before its last record) and more pages than the wire can number.
BskContent DecodeBsk(const ByteSequence& bytes);

// Where the last page record that a 26-byte header describes ends.
std::size_t DescribedEnd(const std::uint8_t* header);

// Both throw SimError naming the file and the reason.
void WriteBsk(const std::string& path, const BskContent& content);
BskContent ReadBsk(const std::string& path);

}  // namespace tkr::sim
