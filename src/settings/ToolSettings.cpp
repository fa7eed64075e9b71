#include "settings/ToolSettings.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "os/Exception.h"
#include "files/File.h"
#include "files/LocalText.h"
#include "files/UserFolders.h"

namespace tkr {

namespace {

std::string ReadWholeFile(const std::string& path) {
    platform::ReadOnlyFile file;
    std::string text;
    platform::SysResult result = file.Open(path);
    if (result.Ok()) {
        char block[4096];
        std::size_t got = 0;
        while ((result = file.Read(block, sizeof block, got)).Ok() && got > 0) text.append(block, got);
        if (result.Ok()) return text;
    }
    throw Exception("Cannot open file \"" + path + "\". " + result.Message());
}

// Paths are UTF-8 text everywhere in the tool.
std::filesystem::path PathOf(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

std::string ToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string SettingsPathFor(const std::string& executablePath) {
    const auto slash = executablePath.find_last_of("/\\");
    const auto dot = executablePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? executablePath.substr(0, dot) : executablePath) + ".ini";
}

std::string ChooseSettingsPath(const std::string& executablePath, const SettingsPlace& place) {
    const std::string beside = SettingsPathFor(executablePath);
    if (place.UserConfigFolder.empty() || (place.ExecutableFolderWritable && !place.Installed)) return beside;
    const std::string& folder = place.UserConfigFolder;
    const bool windowsStyle = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
    const char separator = windowsStyle ? '\\' : '/';
    const bool endsInSeparator = folder.back() == '/' || folder.back() == '\\';
    const std::string name = beside.substr(beside.find_last_of("/\\") + 1);
    return folder + (endsInSeparator ? "" : std::string(1, separator)) + "tkr417" + separator + name;
}

std::string SettingsPathOnThisSystem(const std::string& executablePath) {
    auto folder = PathOf(executablePath).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code failedHere;
    std::error_code failedThere;
    // Both sides resolved, so a link to the folder (/bin on a merged /usr) still matches.
    const auto resolved = std::filesystem::weakly_canonical(folder, failedHere);
    const auto installFolder = std::filesystem::weakly_canonical(PathOf(TKR_INSTALL_BINDIR), failedThere);

    SettingsPlace place;
    place.ExecutableFolderWritable = platform::CanCreateFilesIn(ToUtf8(folder));
    place.Installed = !failedHere && !failedThere && resolved == installFolder;
    place.UserConfigFolder = platform::UserConfigFolder();

    const std::string path = ChooseSettingsPath(executablePath, place);
    if (path != SettingsPathFor(executablePath)) {
        // A failure here shows at shutdown: writing the file tries again and names the reason.
        std::error_code ignored;
        std::filesystem::create_directories(PathOf(path).parent_path(), ignored);
    }
    return path;
}

int PortEntryForIndex(int savedIndex, int entryCount) {
    return (savedIndex >= 0 && savedIndex < kPortIndexBound && savedIndex < entryCount) ? savedIndex : -1;
}

namespace {

// The file as it is on disk now; a missing or empty one is a new document
// in this system's style.
IniDocument ReadDocument(const std::string& path) {
    std::error_code ignored;  // an unanswerable question reads as "missing"
    if (std::filesystem::exists(PathOf(path), ignored)) {
        const std::string text = ReadWholeFile(path);
        if (!text.empty()) return IniDocument::Parse(text);
    }
    const platform::TextFileStyle style = platform::LocalTextStyle();
    return IniDocument::Empty(style.LineBreak == "\r\n", style.ByteOrderMark);
}

// A file without a byte order mark is in the system's code page where it has one.
bool InCodePage(const IniDocument& document) {
    return platform::LocalTextStyle().CodePage && !document.HasByteOrderMark();
}

}  // namespace

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)), document_(ReadDocument(path_)) {}

ToolSettings SettingsFile::Read() const {
    ToolSettings settings;
    settings.PortIndex = document_.ReadInteger(kSettingsSection, kPortIndexKey, 0);
    settings.FileName = document_.ReadString(kSettingsSection, kFileNameKey, "");
    if (InCodePage(document_)) settings.FileName = platform::FromCodePage(settings.FileName);
    return settings;
}

std::vector<std::string> SettingsFile::NetworkPorts() const {
    std::vector<std::string> names;
    const std::string ports = document_.ReadString(kNetworkSection, kNetworkPortsKey, "");
    for (std::size_t at = 0; at < ports.size();) {
        const std::size_t start = ports.find_first_not_of(" \t,", at);
        if (start == std::string::npos) break;
        const std::size_t end = std::min(ports.find_first_of(" \t,", start), ports.size());
        names.push_back(ports.substr(start, end - start));
        at = end;
    }
    return names;
}

std::vector<std::string> SettingsFile::Write(const ToolSettings& settings) {
    // Read again: another program, or another window, may have changed the
    // file since the start, and only the two keys are this window's.
    IniDocument document = ReadDocument(path_);
    const std::string before = document.Text();
    std::vector<std::string> notSaved;

    document.WriteInteger(kSettingsSection, kPortIndexKey, settings.PortIndex);
    std::optional<std::string> fileName = settings.FileName;
    if (!IniDocument::FitsOnOneLine(settings.FileName)) {
        fileName.reset();
        notSaved.push_back("The update file's path was not saved, the one saved before is kept: it " +
                           std::string(settings.FileName.find_first_of("\r\n") != std::string::npos
                                           ? "holds a line break"
                                           : "begins or ends with a blank") +
                           ", which the settings file cannot hold.");
    } else if (InCodePage(document)) {
        fileName = platform::ToCodePage(settings.FileName);
        if (!fileName) {
            notSaved.push_back("The update file's path was not saved, the one saved before is kept: it has "
                               "characters that the settings file's code page lacks.");
        }
    }
    if (fileName) document.WriteString(kSettingsSection, kFileNameKey, *fileName);

    // Unchanged: the file, its links and its date stay as they are.
    const std::string text = document.Text();
    if (text != before || !platform::FileExists(path_)) {
        WriteText(text);
    }
    document_ = std::move(document);
    return notSaved;
}

void SettingsFile::WriteText(const std::string& text) const {
    // The folder in the user's settings folder is made at start; when that
    // failed, or it has gone since, its own reason says more than the
    // file's "No such file or directory".
    const std::filesystem::path folder = PathOf(path_).parent_path();
    std::error_code unknown;
    if (!folder.empty() && !std::filesystem::exists(folder, unknown) && !unknown) {
        std::error_code failed;
        std::filesystem::create_directories(folder, failed);
        if (failed) throw Exception("Cannot create folder \"" + ToUtf8(folder) + "\". " + failed.message());
    }

    // Written beside it and renamed over it: a full disk must not cost
    // the other programs their entries.
    if (const platform::SysResult replaced = platform::ReplaceFile(path_, text); !replaced.Ok()) {
        if (replaced.Message() == platform::ReadOnlyFileText()) {
            throw Exception("The settings were not saved: \"" + path_ + "\" is read-only.");
        }
        throw Exception("Cannot create file \"" + path_ + "\". " + replaced.Message());
    }
}

}  // namespace tkr
