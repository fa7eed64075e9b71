#include "ports/PortPath.h"
#include "ports/NetworkAddress.h"

#include <windows.h>

#include "os/Win32Text.h"

namespace tkr::platform {

// Port names are bare ("COM3") or in the device namespace ("\\.\COM12"),
// and the system answers for reserved names as if they were files; only a
// path with a folder in it is looked at.
std::optional<std::string> NotASerialPortReason(const std::string& port) {
    if (IsNetworkPortName(port)) {
        std::string reason;
        if (ParseNetworkPortName(port, reason)) return std::nullopt;
        return reason;
    }
    if (port.rfind("\\\\.\\", 0) == 0 || port.find_first_of("\\/") == std::string::npos) return std::nullopt;
    const DWORD attributes = ::GetFileAttributesW(Utf8ToWide(port).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return std::nullopt;
    return port + ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? " is a directory" : " is a regular file") +
           ", not a serial port";
}

}  // namespace tkr::platform
