#pragma once
// The serial ports the system knows, as names that OpenSerialPort accepts,
// in the system's own enumeration order.
//
// Thread rules: any thread.

#include <string>
#include <vector>

namespace tkr::platform {

std::vector<std::string> ListSerialPorts();

#ifndef _WIN32
// Linux: the same list read from a sysfs class directory (normally
// /sys/class/tty) with device nodes under `deviceDir`; tests pass a fake tree.
// A tty counts when it has a device behind it; a legacy ttyS entry whose UART
// type is 0 (no chip found) does not.
std::vector<std::string> ListSerialPortsIn(const std::string& sysClassTty, const std::string& deviceDir);
#endif

}  // namespace tkr::platform
