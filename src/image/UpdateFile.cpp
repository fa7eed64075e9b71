#include "image/UpdateFile.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "image/VersionText.h"
#include "platform/File.h"
#include "platform/Memory.h"

namespace tkr {

namespace {

constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kMaxHardwareEntries = 20;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

LoadResult Fail(std::string message) { return LoadResult{false, std::move(message)}; }

// Below this a body is read on the calling thread alone.
constexpr std::size_t kParallelFrom = std::size_t{8} << 20;
// Shares start on large-page boundaries, so no page of memory is faulted
// in by two threads.
constexpr std::size_t kShareAlign = std::size_t{2} << 20;

// Reads `count` bytes at `offset` into `into`; a short read means the file
// shrank after its length was checked.
bool ReadShare(const platform::ReadOnlyFile& file, std::int64_t offset, std::uint8_t* into, std::size_t count,
               std::string& error) {
    std::size_t got = 0;
    if (const platform::SysResult read = file.ReadAt(offset, into, count, got); !read.Ok()) {
        error = read.Message();
        return false;
    }
    if (got == count) return true;
    error = kBadFileFormat;
    return false;
}

// Fresh memory costs as much to fault in and zero as the copy into it, and
// both are done by whichever core touches it first; so a large body is read
// by every core at once. A thread the system refuses to start leaves its
// share to the calling thread.
bool ReadBody(const platform::ReadOnlyFile& file, std::int64_t offset, std::uint8_t* into, std::size_t count,
              std::string& error) {
    std::size_t workers = 1;
    if (count >= kParallelFrom) workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::size_t> bounds{0};
    for (std::size_t w = 1; w < workers; ++w) bounds.push_back(count * w / workers / kShareAlign * kShareAlign);
    bounds.push_back(count);

    std::vector<std::string> errors(workers);
    std::vector<char> ok(workers, 1);
    std::vector<char> helped(workers, 0);
    const auto share = [&](std::size_t w) {
        ok[w] = ReadShare(file, offset + static_cast<std::int64_t>(bounds[w]), into + bounds[w],
                          bounds[w + 1] - bounds[w], errors[w]);
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(share, w);
            helped[w] = 1;
        } catch (const std::system_error&) {
            // No thread now (a process or memory limit): this one reads it.
        }
    }
    for (std::size_t w = 0; w < workers; ++w) {
        if (!helped[w]) share(w);
    }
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
    if (const platform::SysResult opened = file.Open(path); !opened.Ok()) return Fail(opened.Message());
    std::string error;

    const std::int64_t size = file.Size();
    if (size < static_cast<std::int64_t>(kHeaderSize)) return Fail(kBadFileFormat);

    std::uint8_t header[kHeaderSize];
    {
        std::size_t got = 0;
        if (const platform::SysResult read = file.Read(header, kHeaderSize, got); !read.Ok()) return Fail(read.Message());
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
    const std::size_t recordBytes = 8 + 2 * wordsPerPage;
    const std::size_t listBytes = 2 * (hardwareCount + softwareCount) + 2;
    // At most some 4 GiB (65535 records of 65535 bytes), so the sum fits.
    const std::uint64_t bodyBytes = listBytes + std::uint64_t{pageCount} * recordBytes;
    if (static_cast<std::uint64_t>(size) - kHeaderSize < bodyBytes) return Fail(kBadFileFormat);

    // The whole body in one go, into one block the pages then share.
    auto body = platform::AllocateLarge(static_cast<std::size_t>(bodyBytes), error);
    if (!body) return Fail(error);
    if (!ReadBody(file, kHeaderSize, body.get(), static_cast<std::size_t>(bodyBytes), error)) return Fail(error);
    // Words are stored little-endian; turned in place where the machine differs.
    auto* words = reinterpret_cast<std::uint16_t*>(body.get());
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t i = 0; i < bodyBytes / 2; ++i) words[i] = Le16(body.get() + 2 * i);
    }

    TUpdateImage image;
    image.HardwareVersionMajor = header[21];
    image.HardwareVersionMinor = Le16(header + 18);
    image.PageRecordSize = static_cast<std::uint32_t>(recordSize);
    image.HardwareVersions.assign(words, words + hardwareCount);
    image.SoftwareVersions.assign(words + hardwareCount, words + hardwareCount + softwareCount);

    // Headers are bytes: on a big-endian machine they were turned with the
    // words above, so they are taken from the file's order again.
    const std::shared_ptr<const void> storage = body;
    for (std::size_t k = 0; k < pageCount; ++k) {
        const std::size_t at = listBytes + k * recordBytes;
        TVarLoadPage page;
        for (std::size_t i = 0; i < 8; i += 2) {
            const std::uint16_t pair = words[(at + i) / 2];
            page.Header[i] = static_cast<std::uint8_t>(pair & 0xFF);
            page.Header[i + 1] = static_cast<std::uint8_t>(pair >> 8);
        }
        page.Words = PageWords(storage, words + (at + 8) / 2, wordsPerPage);
        image.Pages.emplace_hint(image.Pages.end(), static_cast<std::int32_t>(k), std::move(page));
    }
    into = std::move(image);
    return LoadResult{true, {}};
}

LoadResult ReadSharedUpdateFile(const std::string& path, std::shared_ptr<const TUpdateImage>& image) {
    auto loaded = std::make_shared<TUpdateImage>();
    LoadResult result = ReadUpdateFile(path, *loaded);
    if (result) image = std::move(loaded);
    return result;
}

LoadResult LoadUpdateFile(std::shared_ptr<const TUpdateImage>& image, UpdateFileView& view, const std::string& path,
                          const std::string& title, const ImageReader& read) {
    view.SetCaption(title + " - '" + platform::FileNameOf(path) + "'");

    // Read everything first, so a failure anywhere leaves the display as it was.
    LoadResult result = read(path, image);
    if (!result) return result;
    const TUpdateImage& loaded = *image;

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
    // The pages are already in memory; the reading progress would only flash by.
    view.SetProgressPosition(0);
    return result;
}

LoadResult LoadUpdateFile(TUpdateImage& image, UpdateFileView& view, const std::string& path,
                          const std::string& title) {
    auto shared = std::make_shared<const TUpdateImage>();
    LoadResult result = LoadUpdateFile(shared, view, path, title, ReadSharedUpdateFile);
    if (result) image = *shared;
    return result;
}

}  // namespace tkr
