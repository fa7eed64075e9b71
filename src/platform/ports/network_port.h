#pragma once
// The third kind of port behind SerialPort: a serial line on another
// machine, reached over TCP (NetworkAddress.h names the two kinds). Private
// to the platform layer: OpenSerialPort hands network names here.

#include <memory>
#include <string>

#include "ports/SerialPort.h"

namespace tkr::platform {

std::shared_ptr<SerialPort> OpenNetworkPort(const std::string& name, SysResult& error);

}  // namespace tkr::platform
