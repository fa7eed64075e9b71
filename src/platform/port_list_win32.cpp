#include "platform/PortList.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32_text.h"

namespace tkr::platform {

// The serial drivers list their ports under this key, one value per port:
// the value's name is the driver's device name, its text the port name
// (COM1, ...) that the device namespace knows.
std::vector<std::string> ListSerialPorts() {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    // A machine that never had a serial port has no such key: no ports.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return ports;
    }
    DWORD nameChars = 0;
    DWORD dataBytes = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nameChars, &dataBytes,
                           nullptr, nullptr) != ERROR_SUCCESS) {
        nameChars = dataBytes = 256;
    }
    std::wstring name;
    std::wstring data;
    for (DWORD index = 0;;) {
        name.assign(nameChars + 1, L'\0');
        data.assign(dataBytes / sizeof(wchar_t) + 1, L'\0');
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = REG_NONE;
        const LSTATUS status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                               reinterpret_cast<BYTE*>(data.data()), &dataLength);
        if (status == ERROR_MORE_DATA) {
            // A port came or grew since the key was measured: measure anew.
            nameChars = std::max<DWORD>(nameChars * 2, 256);
            dataBytes = std::max<DWORD>(dataBytes * 2, 256);
            continue;
        }
        // ERROR_NO_MORE_ITEMS ends the list; any other failure ends it too,
        // with the ports found so far.
        if (status != ERROR_SUCCESS) break;
        ++index;
        // Only a text value names a port that can be opened; an empty or
        // non-text one (a broken driver entry) is left out rather than
        // listed as a port that cannot be chosen.
        if (type != REG_SZ) continue;
        data.resize(dataLength / sizeof(wchar_t));
        data.resize(std::min(data.size(), data.find(L'\0')));
        if (!data.empty()) ports.push_back(WideToUtf8(data));
    }
    ::RegCloseKey(key);
    return ports;
}

}  // namespace tkr::platform
