#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "ports/PortList.h"

namespace tkr::platform {

namespace fs = std::filesystem;

namespace {

// serial8250 registers its ttyS lines whether or not a chip answers; the
// ones without one report UART type 0.
bool IsUnpopulatedLegacyPort(const fs::path& entry) {
    if (entry.filename().string().rfind("ttyS", 0) != 0) return false;
    std::ifstream typeFile(entry / "type");
    int type = -1;
    return typeFile >> type && type == 0;
}

// The first line of a sysfs attribute, empty when there is none.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The serial core's numbers for the UARTs a PC has; others stay unnamed.
std::string UartType(const fs::path& entry) {
    static const std::map<int, std::string> kTypes = {{1, "8250"},     {2, "16450"},   {3, "16550"},
                                                      {4, "16550A"},   {6, "16650"},   {7, "16650V2"},
                                                      {8, "16750"},    {10, "16C950"}};
    std::ifstream typeFile(entry / "type");
    int type = 0;
    if (!(typeFile >> type)) return {};
    const auto found = kTypes.find(type);
    return found == kTypes.end() ? std::string() : found->second + " UART";
}

bool IsInside(const fs::path& path, const fs::path& root) {
    const auto relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// The node name each /dev/serial/by-id link points at, to the link. Links
// are taken in name order so that a tty with several gets the same one every
// time.
std::map<std::string, std::string> StableNames(const fs::path& devRoot) {
    std::map<std::string, std::string> names;
    std::error_code error;
    std::vector<fs::path> links;
    for (fs::directory_iterator it(devRoot / "serial" / "by-id", error), end; !error && it != end; it.increment(error)) {
        links.push_back(it->path());
    }
    std::sort(links.begin(), links.end());
    const fs::path devDir = devRoot.lexically_normal();
    for (const auto& link : links) {
        fs::path target = fs::read_symlink(link, error);
        if (error) continue;
        if (target.is_relative()) target = link.parent_path() / target;
        target = target.lexically_normal();
        if (target.parent_path() != devDir) continue;
        names.emplace(target.filename().string(), link.string());
    }
    return names;
}

// Walks from the tty's device up the device tree: the first driver that is
// not the serial core's own, and the USB device the tty hangs off, if any.
void DescribeDevice(const fs::path& device, const fs::path& sysRoot, PortInfo& port) {
    std::error_code error;
    fs::path dir = fs::canonical(device, error);
    if (error) return;
    const fs::path root = fs::canonical(sysRoot, error);
    if (error) return;
    for (; IsInside(dir, root); dir = dir.parent_path()) {
        if (port.Driver.empty() && fs::is_symlink(dir / "driver", error)) {
            const fs::path driver = fs::read_symlink(dir / "driver", error);
            // Since Linux 6.2 every UART sits on a serial-base "port" and
            // "ctrl" device; the driver that names the chip is above them.
            if (!error && driver.string().find("/serial-base/") == std::string::npos) {
                port.Driver = driver.filename().string();
            }
        }
        if (fs::exists(dir / "idVendor", error)) {
            port.UsbId = Attribute(dir / "idVendor") + ":" + Attribute(dir / "idProduct");
            port.Manufacturer = Attribute(dir / "manufacturer");
            port.Product = Attribute(dir / "product");
            port.SerialNumber = Attribute(dir / "serial");
            return;
        }
    }
}

}  // namespace

std::vector<PortInfo> DescribeSerialPortsIn(const SystemRoots& roots) {
    std::vector<PortInfo> ports;
    std::error_code error;
    // An unreadable class directory means no ports, as on a system without
    // serial hardware.
    fs::directory_iterator entries(fs::path(roots.Sys) / "class" / "tty", error);
    if (error) return ports;
    const auto stableNames = StableNames(roots.Dev);
    for (const auto& entry : entries) {
        const auto& path = entry.path();
        // Virtual terminals, the console and pseudo-terminals have no device.
        if (!fs::exists(path / "device", error)) continue;
        if (IsUnpopulatedLegacyPort(path)) continue;
        PortInfo port;
        const std::string tty = path.filename().string();
        port.Name = (fs::path(roots.Dev) / tty).string();
        DescribeDevice(path / "device", roots.Sys, port);
        if (const auto stable = stableNames.find(tty); stable != stableNames.end()) port.StableName = stable->second;
        PortInfo described = port;
        if (port.UsbId.empty()) described.Product = UartType(path);
        port.Description = PortDescription(described);
        ports.push_back(std::move(port));
    }
    return ports;
}

std::vector<PortInfo> DescribeSerialPorts() { return DescribeSerialPortsIn(SystemRoots{}); }

}  // namespace tkr::platform
