/*
 * Renders the port list as an aligned text table or as JSON. The table takes two passes, since a
 * column's width is known only once all rows are built: the first finds the widest cell of each
 * column, the second pads to it.
 */
#include "cli/PortTable.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace tkr::cli {

namespace {

// Descriptions come from devices and may hold any UTF-8: columns line up by
// characters, not bytes.
std::size_t Width(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is two bytes, C3 A9,
    // and counts as 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

constexpr std::size_t kColumns = 5;

std::string Cell(const std::string& text) { return text.empty() ? std::string(1, '-') : text; }

std::array<std::string, kColumns> Row(const platform::PortInfo& port) {
    return {Cell(port.Name), Cell(port.Description), Cell(port.UsbId), Cell(port.SerialNumber), Cell(port.StableName)};
}

nlohmann::json TextOrNull(const std::string& text) { return text.empty() ? nlohmann::json() : nlohmann::json(text); }

}  // namespace

std::string PortTableText(const std::vector<platform::PortInfo>& ports) {
    // The titles are a row like the others, so a column is never narrower than its title.
    std::vector<std::array<std::string, kColumns>> rows{{"port", "description", "usb id", "serial number", "stable name"}};
    for (const auto& port : ports) rows.push_back(Row(port));
    std::array<std::size_t, kColumns> widths{};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], Width(row[i]));
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < kColumns; ++i) {
            line += row[i];
            // Two spaces separate columns: "port" above a 12-character name gets 12 - 4 + 2 = 10.
            // The width is the maximum over these same rows, so the unsigned subtraction cannot
            // wrap.
            if (i + 1 < kColumns) line.append(widths[i] - Width(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + '\n';
    }
    return text;
}

nlohmann::json PortsJson(const std::vector<platform::PortInfo>& ports) {
    // An explicit array, so that an empty port list gives [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& port : ports) {
        list.push_back({{"name", port.Name},
                        {"description", TextOrNull(port.Description)},
                        {"driver", TextOrNull(port.Driver)},
                        {"manufacturer", TextOrNull(port.Manufacturer)},
                        {"product", TextOrNull(port.Product)},
                        {"usb_id", TextOrNull(port.UsbId)},
                        {"serial_number", TextOrNull(port.SerialNumber)},
                        {"stable_name", TextOrNull(port.StableName)},
                        {"hardware_id", TextOrNull(port.HardwareId)}});
    }
    return {{"ports", list}};
}

}  // namespace tkr::cli
