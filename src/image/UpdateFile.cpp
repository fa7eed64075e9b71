#include "image/UpdateFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/VersionText.h"
#include "files/File.h"

namespace tkr {

namespace {

constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kMaxHardwareEntries = 20;
// The shortest file the format allows is this plus H.
constexpr std::size_t kShortestFile = 282;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

LoadResult Fail(std::string message) { return LoadResult{false, std::move(message)}; }

}  // namespace

LoadResult ReadUpdateFile(const std::string& path, TUpdateImage& into) {
    platform::ReadOnlyFile file;
    if (const platform::SysResult opened = file.Open(path); !opened.Ok()) return Fail(opened.Message());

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
    if (size < static_cast<std::int64_t>(kShortestFile + hardwareCount)) return Fail(kBadFileFormat);

    if (recordSize < 8) return Fail(kBadFileFormat);
    const std::size_t wordsPerPage = (recordSize - 8) / 2;
    const std::size_t recordBytes = 8 + 2 * wordsPerPage;
    const std::size_t listBytes = 2 * (hardwareCount + softwareCount) + 2;
    // At most some 4 GiB (65535 records of 65535 bytes), so the sum fits.
    const std::uint64_t bodyBytes = listBytes + std::uint64_t{pageCount} * recordBytes;
    if (static_cast<std::uint64_t>(size) - kHeaderSize < bodyBytes) return Fail(kBadFileFormat);

    // Only what the header describes is read: a file padded far beyond its
    // last page must not cost its whole length in memory and time. The
    // padding up to the shortest allowed length is read too, so the digest
    // of a small file is that of the whole file.
    const std::uint64_t described = std::max<std::uint64_t>(kHeaderSize + bodyBytes, kShortestFile + hardwareCount);
    auto content = std::make_shared<FileContent>();
    content->Size = static_cast<std::size_t>(described);
    content->UnreadBytes = static_cast<std::uint64_t>(size) - described;
    try {
        // Not cleared first: the read fills every byte that is kept.
        content->Words = std::make_unique_for_overwrite<std::uint16_t[]>((content->Size + 1) / 2);
    } catch (const std::bad_alloc&) {
        return Fail(std::strerror(ENOMEM));
    }
    auto* bytes = reinterpret_cast<std::uint8_t*>(content->Words.get());
    std::memcpy(bytes, header, kHeaderSize);
    const std::size_t rest = content->Size - kHeaderSize;
    std::size_t got = 0;
    if (const platform::SysResult read = file.Read(bytes + kHeaderSize, rest, got); !read.Ok()) return Fail(read.Message());
    // The file shrank after its length was checked.
    if (got < rest) return Fail(kBadFileFormat);

    // Words are stored little-endian. Where the machine differs the pages
    // get turned copies, and the bytes stay as the file has them.
    const std::uint16_t* words = content->Words.get() + kHeaderSize / 2;
    std::shared_ptr<const void> storage = content;
    if constexpr (std::endian::native != std::endian::little) {
        auto turned = std::make_shared<std::vector<std::uint16_t>>(bodyBytes / 2);
        for (std::size_t i = 0; i < turned->size(); ++i) (*turned)[i] = Le16(bytes + kHeaderSize + 2 * i);
        words = turned->data();
        storage = std::move(turned);
    }

    TUpdateImage image;
    image.HardwareVersionMajor = header[21];
    image.HardwareVersionMinor = Le16(header + 18);
    image.PageRecordSize = static_cast<std::uint32_t>(recordSize);
    image.HardwareVersions.assign(words, words + hardwareCount);
    image.SoftwareVersions.assign(words + hardwareCount, words + hardwareCount + softwareCount);
    for (std::size_t k = 0; k < pageCount; ++k) {
        const std::size_t at = listBytes + k * recordBytes;
        TVarLoadPage page;
        std::memcpy(page.Header.data(), bytes + kHeaderSize + at, page.Header.size());
        page.Words = PageWords(storage, words + (at + 8) / 2, wordsPerPage);
        image.Pages.emplace_hint(image.Pages.end(), static_cast<std::int32_t>(k), std::move(page));
    }
    image.File = std::move(content);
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
