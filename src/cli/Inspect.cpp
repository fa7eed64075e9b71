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
    summary.WordsPerPage = image.PageRecordSize >= 8 ? static_cast<int>((image.PageRecordSize - 8) / 2) : 0;
    for (auto entry : image.HardwareVersions) {
        summary.HardwareVersions.push_back(
            HardwareVersionText(image.HardwareVersionMajor, image.HardwareVersionMinor, entry));
    }
    for (auto entry : image.SoftwareVersions) summary.SoftwareVersions.push_back(SoftwareVersionText(entry));
    return summary;
}

std::string SummaryText(const std::string& path, const FileSummary& summary) {
    return fmt::format(
        "File:              {}\n"
        "Loads:             yes\n"
        "Pages:             {}\n"
        "Page record size:  {} bytes\n"
        "Words per page:    {}\n"
        "Hardware versions: {}\n"
        "Software versions: {}\n",
        path, summary.PageCount, summary.PageRecordSize, summary.WordsPerPage,
        fmt::join(summary.HardwareVersions, ", "), fmt::join(summary.SoftwareVersions, ", "));
}

nlohmann::json SummaryJson(const FileSummary& summary) {
    return {
        {"loads", true},
        {"page_count", summary.PageCount},
        {"page_record_size", summary.PageRecordSize},
        {"words_per_page", summary.WordsPerPage},
        {"hardware_versions", summary.HardwareVersions},
        {"software_versions", summary.SoftwareVersions},
    };
}

}  // namespace tkr::cli
