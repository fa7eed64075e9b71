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

std::optional<std::string> DeviceOutputReason(const std::string& path) {
    std::string name = path;
    bool deviceNamespace = false;
    if (name.starts_with("\\\\.\\") || name.starts_with("\\\\?\\")) {
        deviceNamespace = name[2] == '.';
        name.erase(0, 4);
    }
    // \\.\COM10 names a device by itself; a path goes on with a folder.
    deviceNamespace = deviceNamespace && name.find_first_of("\\/:") == std::string::npos;
    // A reserved name is the device in any folder and with any extension: logs\COM3.txt is COM3.
    if (const auto sep = name.find_last_of("\\/:"); sep != std::string::npos) name.erase(0, sep + 1);
    if (const auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (name == "NUL" || name == "CON" || name == "CONOUT$") return std::nullopt;
    const bool numbered = name.size() == 4 && (name.starts_with("COM") || name.starts_with("LPT")) &&
                          name[3] >= '1' && name[3] <= '9';
    if (numbered || name == "AUX" || name == "PRN") return std::string("is a device (a port), not a file");
    if (deviceNamespace) return std::string("is a device, not a file");
    return std::nullopt;
}

}  // namespace tkr::platform
