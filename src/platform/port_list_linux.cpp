#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/PortList.h"

namespace tkr::platform {

namespace {

// serial8250 registers its ttyS lines whether or not a chip answers; the
// ones without one report UART type 0.
bool IsUnpopulatedLegacyPort(const std::filesystem::path& entry) {
    if (entry.filename().string().rfind("ttyS", 0) != 0) return false;
    std::ifstream typeFile(entry / "type");
    int type = -1;
    return typeFile >> type && type == 0;
}

}  // namespace

std::vector<std::string> ListSerialPortsIn(const std::string& sysClassTty, const std::string& deviceDir) {
    std::vector<std::string> ports;
    std::error_code error;
    // An unreadable class directory means no ports, as on a system without
    // serial hardware.
    std::filesystem::directory_iterator entries(sysClassTty, error);
    if (error) return ports;
    for (const auto& entry : entries) {
        const auto& path = entry.path();
        // Virtual terminals, the console and pseudo-terminals have no device.
        if (!std::filesystem::exists(path / "device", error)) continue;
        if (IsUnpopulatedLegacyPort(path)) continue;
        ports.push_back((std::filesystem::path(deviceDir) / path.filename()).string());
    }
    return ports;
}

std::vector<std::string> ListSerialPorts() { return ListSerialPortsIn("/sys/class/tty", "/dev"); }

}  // namespace tkr::platform
