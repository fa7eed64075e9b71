#pragma once
// `tkr417-flash --list-ports`: the ports and what the system says of them,
// as a table or JSON.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ports/PortList.h"

namespace tkr::cli {

// A header line and one line per port: port, description, USB id, serial
// number, stable name; "-" where nothing is known.
std::string PortTableText(const std::vector<platform::PortInfo>& ports);

// {"ports": [{"name", "description", "driver", "manufacturer", "product",
// "usb_id", "serial_number", "stable_name", "hardware_id"}, ...]}, null where
// nothing is known.
nlohmann::json PortsJson(const std::vector<platform::PortInfo>& ports);

}  // namespace tkr::cli
