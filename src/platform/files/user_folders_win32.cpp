/*
 * Tests by trial whether a folder takes new files, and reads the settings folder from the APPDATA
 * variable. Text is UTF-8 at the interface and UTF-16 towards Windows.
 */
#include "files/UserFolders.h"

#include <windows.h>

#include <string>

#include "os/Win32Text.h"

namespace tkr::platform {

namespace {

std::wstring Environment(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return {};
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
    // The first call counts the terminator, the second does not: a four-character value gives
    // needed 5 and length 4. A length of needed or more means the value grew in between; the
    // result is then empty.
    value.resize(length < needed ? length : 0);
    return value;
}

}  // namespace

bool CanCreateFilesIn(const std::string& folder) {
    if (folder.empty()) return false;
    std::wstring base = Utf8ToWide(folder);
    const DWORD attributes = ::GetFileAttributesW(base.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    // The read-only attribute of a folder says nothing about its access
    // list, so the only sure answer is to create a file there; it goes away
    // with its handle.
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::wstring trial = base + L".tkr417-write-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt);
        const HANDLE file = ::CreateFileW(trial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                          nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
            return true;
        }
        // Only a name already taken is worth another attempt, which changes the name's last
        // number; any other error, such as denied access, answers no at once.
        if (::GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

std::string UserConfigFolder() { return WideToUtf8(Environment(L"APPDATA")); }

}  // namespace tkr::platform
