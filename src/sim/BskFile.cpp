/*
 * Turns BskContent into the bytes of an update file and back, and makes sample content from a
 * seed. A 26-byte little-endian header gives the counts and the page record size; the two version
 * lists, two more bytes and the page records follow. DescribedEnd works out from the header where
 * the last record ends: ReadBsk uses it to decide how much to read, DecodeBsk to refuse a file
 * that stops short. Failures are thrown as SimError.
 */
#include "sim/BskFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "sim/SimError.h"

namespace tkr::sim {

namespace {

// The closing zero is part of the mark: it is written and compared with the rest, and puts the
// next field at byte 10.
constexpr char kMagic[10] = {'B', 'O', 'O', 'T', '_', 'F', 'I', 'L', 'E', '\0'};
constexpr std::size_t kMinimumSize = 282;  // plus H: the tool's lower bound on a file's length

void PutLe16(ByteSequence& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Does not check the length: the caller must know that bytes at and at + 1 exist.
std::uint16_t Le16(const ByteSequence& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Call it directly after the failure, before anything else can change errno.
std::string SystemReason() { return std::strerror(errno); }

}  // namespace

// Major and minor must be equal, while the revision may be any one listed. An empty list accepts
// none.
bool BskContent::AcceptsHardware(const HardwareVersion& version) const {
    return version.Major == HardwareMajor && version.Minor == HardwareMinor &&
           std::find(HardwareRevisions.begin(), HardwareRevisions.end(), version.Revision) != HardwareRevisions.end();
}

// The list is no range: with 3 and 5 listed, 4 is refused.
bool BskContent::AcceptsSoftware(std::uint16_t version) const {
    return std::find(SoftwareVersions.begin(), SoftwareVersions.end(), version) != SoftwareVersions.end();
}

BskContent MakeSample(const SampleShape& shape) {
    // Both limits are checked before any page is allocated.
    if (shape.Pages > kMaxPages) throw SimError("at most " + std::to_string(kMaxPages) + " pages");
    if (shape.Words > kMaxWordsPerPage) throw SimError("at most " + std::to_string(kMaxWordsPerPage) + " words a page");
    BskContent content;
    content.HardwareMajor = shape.Hardware.Major;
    content.HardwareMinor = shape.Hardware.Minor;
    content.HardwareRevisions = {shape.Hardware.Revision};
    content.SoftwareVersions = {shape.Software};
    content.WordsPerPage = shape.Words;
    // The generator's sequence is fixed by the C++ standard, so the same shape gives the same
    // sample everywhere. Each byte or word uses up one draw, so a change in the order of drawing
    // changes the samples of every seed.
    std::mt19937_64 random(shape.Seed);
    content.Pages.resize(shape.Pages);
    for (auto& page : content.Pages) {
        for (auto& byte : page.Header) byte = static_cast<std::uint8_t>(random());
        page.Words.resize(shape.Words);
        for (auto& word : page.Words) word = static_cast<std::uint16_t>(random());
    }
    return content;
}

// The order of these writes sets the offsets that DecodeBsk and DescribedEnd use as numbers: pages
// at 12, record size at 14, minor at 18, major at 21, the list counts at 22 and 24.
ByteSequence EncodeBsk(const BskContent& content) {
    ByteSequence out(std::begin(kMagic), std::end(kMagic));
    PutLe16(out, 0);
    PutLe16(out, static_cast<std::uint16_t>(content.Pages.size()));
    // The record size must fit 16 bits, which it does up to 32763 words a page.
    PutLe16(out, static_cast<std::uint16_t>(8 + 2 * content.WordsPerPage));
    PutLe16(out, 0);
    PutLe16(out, content.HardwareMinor);
    out.push_back(0);
    out.push_back(content.HardwareMajor);
    PutLe16(out, static_cast<std::uint16_t>(content.HardwareRevisions.size()));
    PutLe16(out, static_cast<std::uint16_t>(content.SoftwareVersions.size()));
    for (auto revision : content.HardwareRevisions) PutLe16(out, revision);
    for (auto version : content.SoftwareVersions) PutLe16(out, version);
    // These two bytes are the "+ 2" in DescribedEnd and the step over them in DecodeBsk.
    PutLe16(out, 0);
    for (const auto& page : content.Pages) {
        out.insert(out.end(), page.Header.begin(), page.Header.end());
        // Records all have the same length, as the reader steps by a fixed size: a page with fewer
        // words is filled up with zeros, and words beyond WordsPerPage are left out.
        for (std::size_t i = 0; i < content.WordsPerPage; ++i) PutLe16(out, i < page.Words.size() ? page.Words[i] : 0);
    }
    // Only ever lengthens. One revision, one version and one page of 4 words take 26 + 4 + 2 + 16
    // = 48 bytes and are padded to 283.
    out.resize(std::max(out.size(), kMinimumSize + content.HardwareRevisions.size()), 0);
    return out;
}

BskContent DecodeBsk(const ByteSequence& bytes) {
    // Must come first, as the fields below are read without a check of their own.
    if (bytes.size() < kBskHeaderSize) throw SimError("shorter than the 26-byte header");
    if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) {
        throw SimError("does not begin with BOOT_FILE");
    }
    const std::size_t pages = Le16(bytes, 12);
    const std::size_t recordSize = Le16(bytes, 14);
    const std::size_t hardwareCount = Le16(bytes, 22);
    const std::size_t softwareCount = Le16(bytes, 24);
    if (hardwareCount > kMaxHardwareEntries) throw SimError("more than 20 hardware entries");
    // Below 8 the subtraction for WordsPerPage would wrap round to a huge number.
    if (recordSize < 8) throw SimError("page record size " + std::to_string(recordSize) + " is below 8");
    if (pages > kMaxPages) throw SimError(std::to_string(pages) + " pages: page numbers end at 4095");

    if (bytes.size() < kMinimumSize + hardwareCount) {
        throw SimError("shorter than " + std::to_string(kMinimumSize + hardwareCount) + " bytes (282 + H)");
    }

    BskContent content;
    content.HardwareMinor = Le16(bytes, 18);
    content.HardwareMajor = bytes[21];
    content.WordsPerPage = (recordSize - 8) / 2;
    const std::size_t end = DescribedEnd(bytes.data());
    // This one check covers all the reads below, including a software list of any length, which
    // has no limit of its own. Bytes after the last record are ignored.
    if (bytes.size() < end) {
        throw SimError("ends at byte " + std::to_string(bytes.size()) + ", before its last page record (byte " +
                       std::to_string(end) + ")");
    }
    std::size_t at = kBskHeaderSize;
    for (std::size_t i = 0; i < hardwareCount; ++i, at += 2) content.HardwareRevisions.push_back(Le16(bytes, at));
    for (std::size_t i = 0; i < softwareCount; ++i, at += 2) content.SoftwareVersions.push_back(Le16(bytes, at));
    at += 2;
    content.Pages.resize(pages);
    for (auto& page : content.Pages) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 8, page.Header.begin());
        for (std::size_t i = 0; i < content.WordsPerPage; ++i) page.Words.push_back(Le16(bytes, at + 8 + 2 * i));
        // An odd record size's spare byte is not in the file: records are 8 + 2W bytes.
        at += 8 + 2 * content.WordsPerPage;
    }
    return content;
}

void WriteBsk(const std::string& path, const BskContent& content) {
    // Encoded before the file is opened, since opening empties a file that is already there.
    const ByteSequence bytes = EncodeBsk(content);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw SimError("cannot create " + path + ": " + SystemReason());
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may reach the disk, and fail to, only now.
    file.close();
    if (!file) throw SimError("cannot write " + path + ": " + SystemReason());
}

// Needs 26 readable bytes but no valid values, as ReadBsk calls it before anything is checked;
// hence the floor of 8 for a record. Two pages of record size 13 with one entry in each list end
// at 26 + 4 + 2 + 2 * 12 = 56.
std::size_t DescribedEnd(const std::uint8_t* header) {
    const auto le16 = [header](std::size_t at) { return static_cast<std::size_t>(header[at] | (header[at + 1] << 8)); };
    const std::size_t pages = le16(12), recordSize = le16(14), hardwareCount = le16(22), softwareCount = le16(24);
    const std::size_t recordBytes = recordSize < 8 ? 8 : 8 + 2 * ((recordSize - 8) / 2);
    return kBskHeaderSize + 2 * (hardwareCount + softwareCount) + 2 + pages * recordBytes;
}

BskContent ReadBsk(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw SimError("cannot open " + path + ": " + SystemReason());
    // The header, then only as much as it describes: a file padded far
    // beyond its last page must not cost its length.
    ByteSequence bytes(kBskHeaderSize);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Cut to what was really read, so that DecodeBsk sees a short header as short.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.size() == kBskHeaderSize) {
        const std::size_t wanted =
            std::max(DescribedEnd(bytes.data()), kMinimumSize + std::min<std::size_t>(Le16(bytes, 22), kMaxHardwareEntries));
        // Enough for both length checks in DecodeBsk. A hardware count above the limit is capped
        // here and refused there.
        bytes.resize(wanted);
        file.read(reinterpret_cast<char*>(bytes.data() + kBskHeaderSize),
                  static_cast<std::streamsize>(wanted - kBskHeaderSize));
        // Without this the zeros added by the resize would pass for file content, and a file cut
        // short would be accepted.
        bytes.resize(kBskHeaderSize + static_cast<std::size_t>(file.gcount()));
    }
    // Only a real read error counts here. Reaching the end early also sets the fail state, but
    // that is left to DecodeBsk, which says what is too short.
    if (file.bad()) throw SimError("cannot read " + path + ": " + SystemReason());
    try {
        return DecodeBsk(bytes);
    } catch (const SimError& error) {
        throw SimError(path + " is not a usable update file: " + error.what());
    }
}

}  // namespace tkr::sim
