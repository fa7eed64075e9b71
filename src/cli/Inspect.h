#pragma once
// `tkr417-flash --inspect`: what an update file holds, as text or JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "image/UpdateImage.h"

namespace tkr::cli {

struct FileSummary {
    int PageCount = 0;
    std::uint32_t PageRecordSize = 0;
    int WordsPerPage = 0;
    std::vector<std::string> HardwareVersions;  // text forms, in file order
    std::vector<std::string> SoftwareVersions;
    // Bytes after the last page record (beyond the shortest length the
    // format allows), which are never read or sent.
    std::uint64_t UnreadBytes = 0;
    // What a device will make of a file that loads but cannot update it.
    std::optional<std::string> Warning;
};

FileSummary Summarize(const TUpdateImage& image);

std::string SummaryText(const std::string& path, const FileSummary& summary);

// Keys page_count, page_record_size, words_per_page, hardware_versions,
// software_versions, bytes_after_last_page, warning (null when there is none), and loads (always
// true: a refused file has no summary).
nlohmann::json SummaryJson(const FileSummary& summary);

}  // namespace tkr::cli
