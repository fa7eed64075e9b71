/*
 * Puts together the texts shown for a serial port and reads USB identities out of Windows device
 * instance IDs. Keywords are matched on an upper-case copy of the ID, while the serial number is
 * cut from the original and so keeps its case.
 */
#include <algorithm>
#include <cctype>

#include "ports/PortList.h"

namespace tkr::platform {

namespace {

// Empty parts are kept, so there is one part more than there are separators, and callers can rely
// on the count.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::string Upper(std::string text) {
    // toupper is undefined for negative values, which a plain char can hold; hence the cast.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The four hex digits after `key` ("VID_"), lower-case; empty when absent.
std::string HexAfter(const std::string& upperText, const std::string& key) {
    const std::size_t at = upperText.find(key);
    if (at == std::string::npos || upperText.size() < at + key.size() + 4) return {};
    std::string digits = upperText.substr(at + key.size(), 4);
    for (char& c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits;
}

}  // namespace

std::vector<std::string> ListSerialPorts() {
    std::vector<std::string> names;
    for (auto& port : DescribeSerialPorts()) names.push_back(std::move(port.Name));
    return names;
}

// Maker "Acme", product "Cable" and driver "drv" give "Acme Cable (drv)"; product "ACME Cable"
// does not get the maker a second time.
std::string PortDescription(const PortInfo& port) {
    std::string what = port.Product;
    // Many adapters repeat their maker in the product string.
    if (!port.Manufacturer.empty() && Upper(port.Product).rfind(Upper(port.Manufacturer), 0) != 0) {
        what = what.empty() ? port.Manufacturer : port.Manufacturer + " " + what;
    }
    if (what.empty() && !port.UsbId.empty()) what = "USB serial adapter";
    if (port.Driver.empty()) return what;
    return what.empty() ? port.Driver : what + " (" + port.Driver + ")";
}

UsbIdentity ParseDeviceInstanceId(const std::string& instanceId) {
    const std::string upper = Upper(instanceId);
    UsbIdentity identity;
    const std::string vendor = HexAfter(upper, "VID_");
    const std::string product = HexAfter(upper, "PID_");
    // Vendor and product count only as a pair; without both, the serial number stays empty too.
    if (vendor.empty() || product.empty()) return identity;
    identity.UsbId = vendor + ":" + product;
    const auto parts = Split(instanceId, '\\');
    // An & in the last part marks an ID that Windows made up for a device without a serial number
    // of its own.
    if (parts.size() == 3 && Upper(parts[0]) == "USB" && parts[2].find('&') == std::string::npos) {
        identity.SerialNumber = parts[2];
    } else if (parts.size() >= 2 && Upper(parts[0]) == "FTDIBUS") {
        // VID_0403+PID_6001+<serial><channel letter>
        const auto fields = Split(parts[1], '+');
        // The last character is the channel letter: "A1B2C3A" gives "A1B2C3". A field of one
        // character would leave nothing, so it is passed over.
        if (fields.size() == 3 && fields[2].size() > 1) identity.SerialNumber = fields[2].substr(0, fields[2].size() - 1);
    }
    return identity;
}

}  // namespace tkr::platform
