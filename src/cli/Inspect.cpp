/*
 * Boils a loaded update image down to the figures and version texts shown for --inspect, then
 * renders them for a reader or for a program. Summarize alone looks at the image and decides on
 * the warning; the two renderers only format its result, so a new figure needs a line in each of
 * them.
 */
#include "cli/Inspect.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "image/VersionText.h"

namespace tkr::cli {

FileSummary Summarize(const TUpdateImage& image) {
    FileSummary summary;
    summary.PageCount = static_cast<int>(image.Pages.size());
    summary.PageRecordSize = image.PageRecordSize;
    // A record spends 8 bytes outside its 2-byte words: 264 bytes give (264 - 8) / 2 = 128 words.
    // The size is unsigned, so without the guard a size of 6 would wrap round instead of giving 0.
    summary.WordsPerPage = image.PageRecordSize >= 8 ? static_cast<int>((image.PageRecordSize - 8) / 2) : 0;
    for (auto entry : image.HardwareVersions) {
        summary.HardwareVersions.push_back(
            HardwareVersionText(image.HardwareVersionMajor, image.HardwareVersionMinor, entry));
    }
    for (auto entry : image.SoftwareVersions) summary.SoftwareVersions.push_back(SoftwareVersionText(entry));
    if (image.File) summary.UnreadBytes = image.File->UnreadBytes;
    // A run ends complete on the device's progress report for the last
    // page, and the device counts pages in 12 bits.
    constexpr int kPageNumbers = 4096;
    if (summary.PageCount == 0) {
        summary.Warning =
            "the file has no pages: the device's request for page 0 is answered with an empty page, and no run "
            "with this file can end complete";
    } else if (summary.PageCount > kPageNumbers) {
        // Exactly 4096 pages still pass, the last being number 4095. With 4098 the text names
        // pages 4096 to 4097 as never sent.
        summary.Warning = fmt::format(
            "a device asks for pages 0 to {} only (12-bit page numbers): pages {} to {} are never sent, and no run "
            "with this file can end complete",
            kPageNumbers - 1, kPageNumbers, summary.PageCount - 1);
    }
    return summary;
}

std::string SummaryText(const std::string& path, const FileSummary& summary) {
    std::string text = fmt::format(
        "File:              {}\n"
        "Loads:             {}\n"
        "Pages:             {}\n"
        "Page record size:  {} bytes\n"
        "Words per page:    {}\n"
        "Hardware versions: {}\n"
        "Software versions: {}\n",
        path, summary.Warning ? "yes, but " + *summary.Warning : std::string("yes"), summary.PageCount,
        summary.PageRecordSize, summary.WordsPerPage, fmt::join(summary.HardwareVersions, ", "),
        fmt::join(summary.SoftwareVersions, ", "));
    if (summary.UnreadBytes > 0) {
        text += fmt::format("After last page:   {} bytes, not read\n", summary.UnreadBytes);
    }
    return text;
}

nlohmann::json SummaryJson(const FileSummary& summary) {
    // Pairs that begin with a string make the library build an object from this list. A default
    // json value is null, which keeps the warning key present when there is none.
    return {
        {"loads", true},
        {"page_count", summary.PageCount},
        {"page_record_size", summary.PageRecordSize},
        {"words_per_page", summary.WordsPerPage},
        {"hardware_versions", summary.HardwareVersions},
        {"software_versions", summary.SoftwareVersions},
        {"bytes_after_last_page", summary.UnreadBytes},
        {"warning", summary.Warning ? nlohmann::json(*summary.Warning) : nlohmann::json()},
    };
}

}  // namespace tkr::cli
