#include "files/OutputFile.h"

#include <windows.h>

#include <algorithm>

#include "os/Win32Text.h"

namespace tkr::platform {

namespace {
HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

OutputFile::~OutputFile() { Close(); }

SysResult OutputFile::Open(const std::string& path, Start start) {
    Close();
    // Appending is the system's own: every write lands at the end, whoever
    // else appends meanwhile. Others may read the file while it is written.
    const DWORD access = start == Start::AtEnd ? FILE_APPEND_DATA : GENERIC_WRITE;
    const DWORD disposition = start == Start::AtEnd ? OPEN_ALWAYS : CREATE_ALWAYS;
    HANDLE h = ::CreateFileW(Utf8ToWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Win32Result(::GetLastError(), "");
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return {};
}

void OutputFile::Close() {
    if (handle_ != -1) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = -1;
    }
}

bool OutputFile::IsOpen() const { return handle_ != -1; }

SysResult OutputFile::Write(std::string_view data) {
    if (handle_ == -1) return Win32Result(ERROR_INVALID_HANDLE, "");
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(AsHandle(handle_), data.data(), chunk, &written, nullptr)) {
            return Win32Result(::GetLastError(), "");
        }
        // Nothing taken and no error: the device takes no more.
        if (written == 0) return Win32Result(ERROR_WRITE_FAULT, "");
        data.remove_prefix(written);
    }
    return {};
}

}  // namespace tkr::platform
