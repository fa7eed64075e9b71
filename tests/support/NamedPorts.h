#pragma once
// Ports the system would list, by name only, for windows built in tests.

#include <string>
#include <vector>

#include "ports/PortList.h"

namespace tkr::test {

inline std::vector<platform::PortInfo> NamedPorts(const std::vector<std::string>& names) {
    std::vector<platform::PortInfo> ports;
    for (const auto& name : names) {
        platform::PortInfo port;
        port.Name = name;
        ports.push_back(port);
    }
    return ports;
}

}  // namespace tkr::test
