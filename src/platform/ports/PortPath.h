#pragma once
// A quick look at what a port name refers to, without opening it: opening a
// serial port raises its control lines, which a device may act on.

#include <optional>
#include <string>

namespace tkr::platform {

// Why `port` cannot be a serial port (for example "/dev/null is a
// character device, not a terminal"), or nothing when it may be one. A name
// that does not exist yet may be one: the device may still be plugged in.
// A network name is looked at as written only ("no port number"); whether
// its host exists is the open's to find out.
std::optional<std::string> NotASerialPortReason(const std::string& port);

}  // namespace tkr::platform
