#include "cli/OutputPaths.h"

#include <fmt/format.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

namespace tkr::cli {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// A Windows folder holds one file under names that differ only in case.
bool SameName(const std::wstring& a, const std::wstring& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}
// Ports are device names (COM3), told by their names alone: asking the file
// system about one may open it.
constexpr bool kPortsAreFiles = false;
#else
bool SameName(const std::string& a, const std::string& b) { return a == b; }
constexpr bool kPortsAreFiles = true;
#endif

// Paths are UTF-8 text everywhere in the tool.
fs::path PathOf(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

// Where a path ends after its symbolic links, also when the last one points
// at nothing yet: writing through it would make that file.
fs::path Resolved(const std::string& text) {
    fs::path path = PathOf(text);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code failed;
        if (!fs::is_symlink(fs::symlink_status(path, failed))) break;
        const fs::path target = fs::read_symlink(path, failed);
        if (failed) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    std::error_code failed;
    fs::path canonical = fs::weakly_canonical(path, failed);
    return failed ? path.lexically_normal() : canonical;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code failed;
    const fs::path first = Resolved(a), second = Resolved(b);
    const bool firstExists = fs::exists(first, failed);
    const bool secondExists = fs::exists(second, failed);
    // Hard links too. The library does not compare devices: two outputs on
    // /dev/null are no conflict.
    if (firstExists && secondExists) return fs::equivalent(first, second, failed);
    if (firstExists != secondExists) return false;
    // Neither exists yet: one would create the other.
    const fs::path firstFolder = first.parent_path().empty() ? "." : first.parent_path();
    const fs::path secondFolder = second.parent_path().empty() ? "." : second.parent_path();
    return SameName(first.filename().native(), second.filename().native()) &&
           fs::equivalent(firstFolder, secondFolder, failed);
}

std::optional<OutputConflict> FindOutputConflict(const FlashOptions& options) {
    // --trace empties its file and --log appends to its own: naming the
    // update file, or each other, would destroy what the other reads or writes.
    const std::pair<const char*, const std::string*> files[] = {
        {"--file", &options.File}, {"--log", &options.LogFile}, {"--trace", &options.TraceFile}};
    for (std::size_t k = 1; k < std::size(files); ++k) {
        const auto& [name, path] = files[k];
        if (path->empty()) continue;
        // A port is a device, so only a device can be the port.
        if (const auto device = platform::DeviceOutputReason(*path)) {
            for (const std::string& port : options.Ports) {
                // By the names they resolve to: the library does not compare devices.
                if (port == *path || (kPortsAreFiles && Resolved(port) == Resolved(*path))) {
                    return OutputConflict{name, fmt::format("{} is the serial port {}; give it a file", *path, port)};
                }
            }
            return OutputConflict{name, fmt::format("{} {}; give it a file", *path, *device)};
        }
        for (std::size_t j = 0; j < k; ++j) {
            const auto& [earlierName, earlier] = files[j];
            if (!earlier->empty() && SameFile(*earlier, *path)) {
                return OutputConflict{name, fmt::format("{} is the file of {}; give each its own file", *path,
                                                        earlierName)};
            }
        }
    }
    return std::nullopt;
}

platform::SysResult TraceOutput::Open(const std::string& path) {
    path_ = path;
    file_ = std::make_unique<platform::OutputFile>();
    return file_->Open(path, platform::OutputFile::Start::AtEnd);
}

void TraceOutput::PortOpened() {
    if (begun_) return;
    std::lock_guard lock(lock_);
    Begin();
}

void TraceOutput::Begin() {
    if (begun_) return;
    begun_ = true;
    std::error_code failed;
    if (!fs::is_regular_file(PathOf(path_), failed)) return;
    auto emptied = std::make_unique<platform::OutputFile>();
    const platform::SysResult opened = emptied->Open(path_, platform::OutputFile::Start::Empty);
    if (!opened.Ok()) {
        beginError_ = opened;
        return;
    }
    file_ = std::move(emptied);
}

platform::SysResult TraceOutput::Write(std::string_view text) {
    std::lock_guard lock(lock_);
    Begin();
    if (beginError_) return *beginError_;
    return file_->Write(text);
}

}  // namespace tkr::cli
