#pragma once
// The serial ports the system knows, as names that OpenSerialPort accepts,
// in the system's own enumeration order, with what the system says of each.
//
// Thread rules: any thread.

#include <string>
#include <vector>

namespace tkr::platform {

// Every text is empty where the system does not know it.
struct PortInfo {
    std::string Name;  // what OpenSerialPort accepts
    // One line for a person: the adapter's maker and product or the UART's
    // type, and the driver in brackets.
    std::string Description;
    std::string Driver;
    std::string Manufacturer;
    std::string Product;
    std::string UsbId;  // "vvvv:pppp", lower-case hex, for a USB adapter
    std::string SerialNumber;
    // A name that stays with the adapter across plug-ins (Linux: its
    // /dev/serial/by-id link); OpenSerialPort accepts it as well.
    std::string StableName;
    std::string HardwareId;  // Windows: the device's first hardware id
};

std::vector<PortInfo> DescribeSerialPorts();
// The names of DescribeSerialPorts, in its order.
std::vector<std::string> ListSerialPorts();

// Fills Description from the other fields.
std::string PortDescription(const PortInfo& port);

// Windows device instance ids ("USB\VID_0403&PID_6001\A50285BI",
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"): the USB id and the adapter's
// serial number where the id carries them. An id the system made up for an
// adapter without a serial number (it holds "&") gives no serial number.
struct UsbIdentity {
    std::string UsbId;
    std::string SerialNumber;
};
UsbIdentity ParseDeviceInstanceId(const std::string& instanceId);

#ifndef _WIN32
// Where the system's trees are; tests pass a fake one.
struct SystemRoots {
    std::string Sys = "/sys";
    std::string Dev = "/dev";
};

// Linux: the ports of `<Sys>/class/tty`, named `<Dev>/<tty>`. A tty counts
// when it has a device behind it; a legacy ttyS entry whose UART type is 0
// (no chip found) does not.
std::vector<PortInfo> DescribeSerialPortsIn(const SystemRoots& roots);
#endif

}  // namespace tkr::platform
