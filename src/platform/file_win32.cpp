/*
 * Reads files through Win32 handles and answers simple questions about paths. Open keeps the
 * handle as an integer in handle_, with -1 for closed, and the other methods cast it back. Read
 * continues from the file's current position, while ReadAt puts an offset into each request; both
 * loop until the count is met or the file ends.
 */
#include "platform/File.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32_text.h"

namespace tkr::platform {

namespace {
HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const std::string& path, std::string& systemMessage) {
    Close();
    // Shared for reading only: this fails while another program has the file open for writing, and
    // keeps writers out until Close.
    HANDLE h = ::CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        systemMessage = SystemErrorText(::GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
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

bool ReadOnlyFile::Read(void* buffer, std::size_t count, std::size_t& got, std::string& systemMessage) {
    got = 0;
    auto* out = static_cast<char*>(buffer);
    while (got < count) {
        // ReadFile takes a 32-bit count, so large requests go in pieces of at most 1 GiB: 2.5 GiB
        // needs at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(AsHandle(handle_), out + got, chunk, &n, nullptr)) {
            systemMessage = SystemErrorText(::GetLastError());
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    return true;
}

bool ReadOnlyFile::ReadAt(std::int64_t offset, void* buffer, std::size_t count, std::size_t& got,
                          std::string& systemMessage) const {
    got = 0;
    auto* out = static_cast<char*>(buffer);
    while (got < count) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
        const auto at = static_cast<std::uint64_t>(offset) + got;
        OVERLAPPED position{};
        // The 64-bit position travels as two 32-bit halves: 0x100000010 becomes Offset 0x10 and
        // OffsetHigh 1.
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!::ReadFile(AsHandle(handle_), out + got, chunk, &n, &position)) {
            const DWORD code = ::GetLastError();
            // With an explicit position, reading at or past the end fails with this code; it
            // counts as a normal end, and got keeps what earlier rounds read.
            if (code == ERROR_HANDLE_EOF) break;
            systemMessage = SystemErrorText(code);
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    return true;
}

std::string FileNameOf(const std::string& path) {
    // The colon also separates, so "C:a.bin" gives "a.bin".
    const auto sep = path.find_last_of("\\/:");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

bool FileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Utf8ToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace tkr::platform
