#pragma once
// Read-only access to a whole file by its UTF-8 path, with the operating
// system's own reason when it fails. One owner at a time, except ReadAt.

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/SysResult.h"

namespace tkr::platform {

class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Fails with the system's reason (for example "No such file or
    // directory") when the file cannot be opened; the object then stays
    // closed. Only regular files open, at once: a pipe or device is refused
    // with NotRegularFileText rather than waited on.
    SysResult Open(const std::string& path);
    void Close();
    bool IsOpen() const;

    // Length in bytes, or -1 when the system cannot tell.
    std::int64_t Size() const;

    // Reads up to `count` bytes at the current position into `got`, which
    // is smaller only at the end of the file.
    SysResult Read(void* buffer, std::size_t count, std::size_t& got);

    // As Read, at `offset`, leaving the current position alone. Several
    // threads may call it at once on one open file.
    SysResult ReadAt(std::int64_t offset, void* buffer, std::size_t count, std::size_t& got) const;

private:
    std::intptr_t handle_ = -1;
};

// The reason given for a path that is a pipe, device or the like, whose
// `kind` is e.g. "a pipe".
inline std::string NotRegularFileText(const std::string& kind) { return "Not a regular file: it is " + kind; }

// The last component of a path, as the platform splits paths.
std::string FileNameOf(const std::string& path);

// Replaces the content of the file at `path` (created when missing) with
// `data`, all or nothing: it is written to a new file beside it, which then
// takes its place, so a failed write (a full disk) leaves the old file as it
// was. A read-only file is left as it is and fails with ReadOnlyFileText.
// On POSIX a symbolic link at `path` keeps pointing at the file it names,
// which is created when the link points at nothing yet, and keeps its
// permissions; a file with other (hard) links is rewritten where it is, so
// they keep seeing it, after room for the new content has been taken. On
// Windows the file is replaced: a link there becomes a file of its own.
SysResult ReplaceFile(const std::string& path, const std::string& data);

// Why ReplaceFile left a file alone.
inline std::string ReadOnlyFileText() { return "the file is read-only"; }

// True when `path` names an existing regular file.
bool FileExists(const std::string& path);

// What Open reports for a file that does not exist in an existing folder:
// each system words it its own way.
std::string MissingFileText();
// The same for a path whose folder does not exist.
std::string MissingFolderText();

}  // namespace tkr::platform
