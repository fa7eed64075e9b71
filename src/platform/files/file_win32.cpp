/*
 * Reads disk files through a handle kept as an integer, and replaces a file's content by writing a
 * sibling and moving it over the target. Paths come in as UTF-8 and are widened for the system.
 * Read and ReadAt share ReadFully, which joins partial reads into one result; Read goes on from
 * the handle's own position, ReadAt names its place. Both pass the stored handle on unchecked, so
 * Open has to succeed first.
 */
#include "files/File.h"

#include <windows.h>
// windows.h names ReplaceFileW ReplaceFile by a macro, which would rename ours.
#undef ReplaceFile

#include <algorithm>

#include "os/Win32Text.h"

namespace tkr::platform {

namespace {
HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Reads until `count` bytes are in or the file ends, in chunks a DWORD can
// count; `readSome(done, chunk, n)` reads up to `chunk` bytes after the first
// `done` and returns as ReadFile does, with reading nothing meaning the end.
template <typename ReadSome>
SysResult ReadFully(std::size_t count, std::size_t& got, ReadSome readSome) {
    got = 0;
    while (got < count) {
        // A DWORD holds less than 4 GiB, so a 5 GiB count cast directly would become 1 GiB;
        // capped, it takes at least five rounds.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
        DWORD n = 0;
        if (!readSome(got, chunk, n)) return Win32Result(::GetLastError(), "");
        // Ending early is still success: a caller tells a short file by `got` being less than
        // `count`.
        if (n == 0) break;
        got += n;
    }
    return {};
}
}  // namespace

ReadOnlyFile::~ReadOnlyFile() { Close(); }

SysResult ReadOnlyFile::Open(const std::string& path) {
    Close();
    // Sharing for reading only keeps writers and deletion out while the file is open, and makes
    // the open fail if someone already has it open for writing.
    HANDLE h = ::CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Win32Result(::GetLastError(), "");
    // A pipe or device has no length to check and cannot be read twice.
    if (const DWORD type = ::GetFileType(h); type != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return SysResult::Failure(ERROR_INVALID_PARAMETER, NotRegularFileText(type == FILE_TYPE_PIPE   ? "a pipe"
                                                                              : type == FILE_TYPE_CHAR ? "a character device"
                                                                                                       : "not a file"));
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return {};
}

void ReadOnlyFile::Close() {
    if (handle_ != -1) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = -1;
    }
}

bool ReadOnlyFile::IsOpen() const { return handle_ != -1; }

std::int64_t ReadOnlyFile::Size() const {
    LARGE_INTEGER size{};
    if (handle_ == -1 || !::GetFileSizeEx(AsHandle(handle_), &size)) return -1;
    return size.QuadPart;
}

SysResult ReadOnlyFile::Read(void* buffer, std::size_t count, std::size_t& got) {
    auto* out = static_cast<char*>(buffer);
    const HANDLE h = AsHandle(handle_);
    return ReadFully(count, got, [&](std::size_t done, DWORD chunk, DWORD& n) {
        return ::ReadFile(h, out + done, chunk, &n, nullptr) != FALSE;
    });
}

SysResult ReadOnlyFile::ReadAt(std::int64_t offset, void* buffer, std::size_t count, std::size_t& got) const {
    auto* out = static_cast<char*>(buffer);
    const HANDLE h = AsHandle(handle_);
    return ReadFully(count, got, [&](std::size_t done, DWORD chunk, DWORD& n) {
        // The 64-bit place is split over two fields: 0x100000005 gives Offset 5 and OffsetHigh 1.
        const auto at = static_cast<std::uint64_t>(offset) + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        if (::ReadFile(h, out + done, chunk, &n, &position)) return true;
        // A positioned read past the end fails instead of reading nothing.
        if (::GetLastError() != ERROR_HANDLE_EOF) return false;
        n = 0;
        return true;
    });
}

std::string FileNameOf(const std::string& path) {
    // The colon separates too, for paths relative to a drive: "C:notes.txt" gives "notes.txt".
    const auto sep = path.find_last_of("\\/:");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

SysResult ReplaceFile(const std::string& path, const std::string& data) {
    const std::wstring target = Utf8ToWide(path);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    // A missing target reports INVALID_FILE_ATTRIBUTES, which has every bit set, so without the
    // first test a new file would count as read-only.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return SysResult::Failure(ERROR_ACCESS_DENIED, ReadOnlyFileText());
    }
    const std::wstring temporary = target + L".new";
    const HANDLE h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Win32Result(::GetLastError(), "");
    DWORD failure = 0;
    std::size_t done = 0;
    while (done < data.size() && failure == 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (::WriteFile(h, data.data() + done, chunk, &n, nullptr) && n > 0) {
            done += n;
        } else {
            failure = ::GetLastError();
            // A write that takes nothing can leave no error code; without a substitute the loop
            // would run on.
            if (failure == 0) failure = ERROR_WRITE_FAULT;
        }
    }
    // The data has to reach the disk before the name changes over, or a crash could leave the
    // target without its content.
    if (failure == 0 && !::FlushFileBuffers(h)) failure = ::GetLastError();
    ::CloseHandle(h);
    // The handle shares nothing, so it has to be closed before the file can be moved. Up to here
    // the target still has its old content.
    if (failure == 0 &&
        !::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = ::GetLastError();
    }
    if (failure != 0) {
        ::DeleteFileW(temporary.c_str());
        return Win32Result(failure, "");
    }
    return {};
}

bool FileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Utf8ToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string MissingFileText() { return SystemErrorText(ERROR_FILE_NOT_FOUND); }
std::string MissingFolderText() { return SystemErrorText(ERROR_PATH_NOT_FOUND); }

}  // namespace tkr::platform
