#include "image/UpdateFile.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "image/VersionText.h"
#include "platform/File.h"

namespace tkr {

namespace {

constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kMaxHardwareEntries = 20;
constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::size_t kLargePage = 16 << 10;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Serves small reads from a block buffer and reads anything at least a
// block long straight into the caller's memory.
class BlockReader {
public:
    BlockReader(platform::ReadOnlyFile& file, std::size_t blockSize) : file_(file), block_(blockSize) {}

    bool Take(void* destination, std::size_t count, std::string& error) {
        // An empty list has no storage: memcpy must not see its null pointer.
        if (count == 0) return true;
        auto* out = static_cast<std::uint8_t*>(destination);
        const std::size_t buffered = std::min(count, end_ - pos_);
        std::memcpy(out, block_.data() + pos_, buffered);
        pos_ += buffered;
        out += buffered;
        count -= buffered;
        if (count == 0) return true;
        if (count >= block_.size()) return ReadExactly(out, count, error);
        std::size_t got = 0;
        if (!file_.Read(block_.data(), block_.size(), got, error)) return false;
        if (got < count) return ShortFile(error);
        std::memcpy(out, block_.data(), count);
        pos_ = count;
        end_ = got;
        return true;
    }

private:
    bool ReadExactly(std::uint8_t* out, std::size_t count, std::string& error) {
        std::size_t got = 0;
        if (!file_.Read(out, count, got, error)) return false;
        return got == count || ShortFile(error);
    }
    // The length was checked up front, so this means the file shrank under us.
    static bool ShortFile(std::string& error) {
        error = kBadFileFormat;
        return false;
    }

    platform::ReadOnlyFile& file_;
    std::vector<std::uint8_t> block_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

void WordsFromBytes(std::vector<std::uint16_t>& words) {
    if constexpr (std::endian::native != std::endian::little) {
        for (auto& w : words) w = static_cast<std::uint16_t>((w >> 8) | (w << 8));
    }
}

bool ReadWords(BlockReader& reader, std::vector<std::uint16_t>& words, std::size_t count, std::string& error) {
    words.resize(count);
    if (!reader.Take(words.data(), count * 2, error)) return false;
    WordsFromBytes(words);
    return true;
}

LoadResult Fail(std::string message) { return LoadResult{false, std::move(message)}; }

// Reads records [first, last) of a file of large pages straight into their
// pages. Touching that much fresh memory costs as much as reading it, so
// the records are shared out among the cores.
bool ReadLargeRecords(const platform::ReadOnlyFile& file, std::int64_t recordsAt, std::size_t wordsPerPage,
                      const std::vector<TVarLoadPage*>& pages, std::size_t first, std::size_t last, std::string& error) {
    const std::int64_t recordBytes = static_cast<std::int64_t>(8 + 2 * wordsPerPage);
    for (std::size_t k = first; k < last; ++k) {
        TVarLoadPage& page = *pages[k];
        page.Words.resize(wordsPerPage);
        const std::int64_t at = recordsAt + static_cast<std::int64_t>(k) * recordBytes;
        std::size_t gotHeader = 0;
        std::size_t gotWords = 0;
        if (!file.ReadAt(at, page.Header.data(), page.Header.size(), gotHeader, error) ||
            !file.ReadAt(at + 8, page.Words.data(), 2 * wordsPerPage, gotWords, error)) {
            return false;
        }
        if (gotHeader != page.Header.size() || gotWords != 2 * wordsPerPage) {
            error = kBadFileFormat;  // the file shrank after its length was checked
            return false;
        }
        WordsFromBytes(page.Words);
    }
    return true;
}

bool ReadLargeRecordsInParallel(const platform::ReadOnlyFile& file, std::int64_t recordsAt, std::size_t wordsPerPage,
                                const std::vector<TVarLoadPage*>& pages, std::string& error) {
    const std::size_t workers =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(1, pages.size()));
    std::vector<std::string> errors(workers);
    std::vector<char> ok(workers, 0);
    std::vector<std::thread> threads;
    const auto share = [&](std::size_t w) {
        const std::size_t first = pages.size() * w / workers;
        const std::size_t last = pages.size() * (w + 1) / workers;
        ok[w] = ReadLargeRecords(file, recordsAt, wordsPerPage, pages, first, last, errors[w]);
    };
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(share, w);
    share(0);
    for (auto& t : threads) t.join();
    for (std::size_t w = 0; w < workers; ++w) {
        if (!ok[w]) {
            error = errors[w];
            return false;
        }
    }
    return true;
}

}  // namespace

LoadResult ReadUpdateFile(const std::string& path, TUpdateImage& into) {
    platform::ReadOnlyFile file;
    std::string error;
    if (!file.Open(path, error)) return Fail(error);

    const std::int64_t size = file.Size();
    if (size < static_cast<std::int64_t>(kHeaderSize)) return Fail(kBadFileFormat);

    std::uint8_t header[kHeaderSize];
    {
        std::size_t got = 0;
        if (!file.Read(header, kHeaderSize, got, error)) return Fail(error);
        if (got < kHeaderSize) return Fail(kBadFileFormat);
    }

    static constexpr char kMagic[] = "BOOT_FILE";
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return Fail(kBadFileFormat);

    const std::size_t pageCount = Le16(header + 12);
    const std::size_t recordSize = Le16(header + 14);
    const std::size_t hardwareCount = Le16(header + 22);
    const std::size_t softwareCount = Le16(header + 24);
    if (hardwareCount > kMaxHardwareEntries) return Fail(kBadFileFormat);
    // The historical bound adds H itself, not 2H; stored files rely on it.
    if (size < static_cast<std::int64_t>(282 + hardwareCount)) return Fail(kBadFileFormat);

    if (recordSize < 8) return Fail(kBadFileFormat);
    const std::size_t wordsPerPage = (recordSize - 8) / 2;
    const std::int64_t needed = 28 + 2 * static_cast<std::int64_t>(hardwareCount + softwareCount) +
                                static_cast<std::int64_t>(pageCount) * static_cast<std::int64_t>(8 + 2 * wordsPerPage);
    if (size < needed) return Fail(kBadFileFormat);

    BlockReader reader(file, kBlockSize);
    TUpdateImage image;
    image.HardwareVersionMajor = header[21];
    image.HardwareVersionMinor = Le16(header + 18);
    image.PageRecordSize = static_cast<std::uint32_t>(recordSize);
    if (!ReadWords(reader, image.HardwareVersions, hardwareCount, error) ||
        !ReadWords(reader, image.SoftwareVersions, softwareCount, error)) {
        return Fail(error);
    }
    std::uint8_t unused[2];
    if (!reader.Take(unused, sizeof unused, error)) return Fail(error);

    if (2 * wordsPerPage >= kLargePage) {
        std::vector<TVarLoadPage*> pages;
        pages.reserve(pageCount);
        for (std::size_t k = 0; k < pageCount; ++k) {
            pages.push_back(&image.Pages.emplace_hint(image.Pages.end(), static_cast<std::int32_t>(k), TVarLoadPage{})->second);
        }
        const std::int64_t recordsAt = 28 + 2 * static_cast<std::int64_t>(hardwareCount + softwareCount);
        if (!ReadLargeRecordsInParallel(file, recordsAt, wordsPerPage, pages, error)) return Fail(error);
        into = std::move(image);
        return LoadResult{true, {}};
    }
    for (std::size_t k = 0; k < pageCount; ++k) {
        TVarLoadPage page;
        if (!reader.Take(page.Header.data(), page.Header.size(), error) ||
            !ReadWords(reader, page.Words, wordsPerPage, error)) {
            return Fail(error);
        }
        image.Pages.emplace_hint(image.Pages.end(), static_cast<std::int32_t>(k), std::move(page));
    }
    into = std::move(image);
    return LoadResult{true, {}};
}

LoadResult LoadUpdateFile(TUpdateImage& image, UpdateFileView& view, const std::string& path,
                          const std::string& title) {
    view.SetCaption(title + " - '" + platform::FileNameOf(path) + "'");

    // Read everything first, so a failure anywhere leaves image and display as they were.
    TUpdateImage loaded;
    LoadResult result = ReadUpdateFile(path, loaded);
    if (!result) return result;

    view.SetFileNameText(path);
    view.ClearHardwareList();
    for (auto entry : loaded.HardwareVersions) {
        view.AddHardwareLine(HardwareVersionText(loaded.HardwareVersionMajor, loaded.HardwareVersionMinor, entry));
    }
    view.ClearSoftwareList();
    for (auto entry : loaded.SoftwareVersions) view.AddSoftwareLine(SoftwareVersionText(entry));

    const int pageCount = static_cast<int>(loaded.Pages.size());
    view.SetProgressPosition(0);
    view.SetProgressMax(pageCount);
    image = std::move(loaded);
    // The pages are already in memory; the reading progress would only flash by.
    view.SetProgressPosition(0);
    return result;
}

}  // namespace tkr
