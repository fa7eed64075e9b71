#pragma once
// The tool's settings file: the chosen port and update file, kept between
// starts in an ini file (ChooseSettingsPath says where). It is read at
// start-up and written at shutdown, so it changes on disk only then.

#include <string>
#include <vector>

#include "settings/IniDocument.h"

namespace tkr {

inline constexpr const char* kSettingsSection = "Common";
inline constexpr const char* kPortIndexKey = "PortIndex";
inline constexpr const char* kFileNameKey = "FileName";
// Ports on other machines, which no system lists: written by the engineer,
// only ever read by the tool.
inline constexpr const char* kNetworkSection = "Network";
inline constexpr const char* kNetworkPortsKey = "Ports";

// The longest list of ports a saved index may refer to.
inline constexpr int kPortIndexBound = 4;

struct ToolSettings {
    int PortIndex = 0;     // -1: no port was selected
    std::string FileName;  // full path of the update file
};

// The executable's path with its extension replaced by ".ini" (added when
// the name has none).
std::string SettingsPathFor(const std::string& executablePath);

// Where the settings file is kept. Beside the executable (SettingsPathFor)
// while this user can create files in its folder, so a portable copy keeps
// its settings with it. A copy in a folder the user cannot write, and an
// installed copy (which would otherwise leave a file among the system's
// programs when run by an administrator), keep theirs in the user's settings
// folder as "tkr417/<base name>.ini". With no user folder known the file stays
// beside the executable, where writing it fails and says so.
struct SettingsPlace {
    bool ExecutableFolderWritable = false;
    bool Installed = false;        // the executable is in the folder programs are installed to
    std::string UserConfigFolder;  // empty: none known
};
std::string ChooseSettingsPath(const std::string& executablePath, const SettingsPlace& place);

// ChooseSettingsPath with this system's answers. Creates the folder in the
// user's settings folder when that is chosen.
std::string SettingsPathOnThisSystem(const std::string& executablePath);

// The port-list entry that a saved index selects, or -1 for none: indexes
// from 0 up to both the bound and the number of entries.
int PortEntryForIndex(int savedIndex, int entryCount);

// On Windows a file that begins with a UTF-8 byte order mark is UTF-8, any
// other is in the system's code page, and a new file is written in UTF-8
// with the mark and CR LF line ends. On POSIX the path is kept as the bytes
// it is, whatever they are.
class SettingsFile {
public:
    // Reads the file when there is anything at `path`; a missing file gives
    // an empty document. Throws tkr::Exception when something is there but
    // cannot be read: starting without it would overwrite it at shutdown.
    explicit SettingsFile(std::string path);

    // Values missing from the document, or not numbers, read as the defaults.
    ToolSettings Read() const;
    // [Network] Ports: names such as rfc2217://host:port split at blanks and
    // commas. Only the engineer writes them.
    std::vector<std::string> NetworkPorts() const;

    // Reads the file again and changes the two keys in it, so that every
    // other line, whoever changed it since the start, stays as it is now;
    // writes it only when that changed something, all or nothing: a write
    // that fails leaves the file as it was. A value the file cannot hold
    // as it is (a path with a line break) is not written: the one saved
    // before stays, and the returned texts say why, one sentence each.
    // Throws tkr::Exception when the file cannot be read again or written,
    // a read-only file included.
    std::vector<std::string> Write(const ToolSettings& settings);

    const std::string& Path() const { return path_; }
    const IniDocument& Document() const { return document_; }

private:
    void WriteText(const std::string& text) const;

    std::string path_;
    IniDocument document_;
};

}  // namespace tkr
