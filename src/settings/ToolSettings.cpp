#include "settings/ToolSettings.h"

#include <filesystem>
#include <system_error>

#include "platform/Exception.h"
#include "platform/File.h"

namespace tkr {

namespace {

std::string ReadWholeFile(const std::string& path) {
    platform::ReadOnlyFile file;
    std::string reason;
    std::string text;
    if (file.Open(path, reason)) {
        char block[4096];
        std::size_t got = 0;
        while (file.Read(block, sizeof block, got, reason) && got > 0) text.append(block, got);
        if (reason.empty()) return text;
    }
    throw Exception("Cannot open file \"" + path + "\". " + reason);
}

// Paths are UTF-8 text everywhere in the tool.
std::filesystem::path PathOf(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

}  // namespace

std::string SettingsPathFor(const std::string& executablePath) {
    const auto slash = executablePath.find_last_of("/\\");
    const auto dot = executablePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? executablePath.substr(0, dot) : executablePath) + ".ini";
}

int PortEntryForIndex(int savedIndex, int entryCount) {
    return (savedIndex >= 0 && savedIndex < kPortIndexBound && savedIndex < entryCount) ? savedIndex : -1;
}

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)) {
    std::error_code ignored;  // an unanswerable question reads as "missing"
    if (std::filesystem::exists(PathOf(path_), ignored)) {
        document_ = IniDocument::Parse(ReadWholeFile(path_));
    }
}

ToolSettings SettingsFile::Read() const {
    ToolSettings settings;
    settings.PortIndex = document_.ReadInteger(kSettingsSection, kPortIndexKey, 0);
    settings.FileName = document_.ReadString(kSettingsSection, kFileNameKey, "");
    return settings;
}

void SettingsFile::Write(const ToolSettings& settings) {
    document_.WriteInteger(kSettingsSection, kPortIndexKey, settings.PortIndex);
    document_.WriteString(kSettingsSection, kFileNameKey, settings.FileName);

    // Written beside it and renamed over it: a full disk must not cost
    // the other programs their entries.
    std::string reason;
    if (!platform::ReplaceFile(path_, document_.Text(), reason)) {
        throw Exception("Cannot create file \"" + path_ + "\". " + reason);
    }
}

}  // namespace tkr
