// The version text forms: what the simulator's parsers accept prints back
// in the tool's own form and parses to the same version again, and every
// software version's text parses back to it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image/VersionText.h"
#include "sim/Versions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto hardware = tkr::sim::ParseHardwareVersion(text)) {
        const auto again = tkr::sim::ParseHardwareVersion(
            tkr::HardwareVersionText(hardware->Major, hardware->Minor, hardware->Revision));
        if (!again || again->Major != hardware->Major || again->Minor != hardware->Minor ||
            again->Revision != hardware->Revision) {
            std::abort();
        }
    }
    if (const auto software = tkr::sim::ParseSoftwareVersion(text)) {
        if (tkr::sim::ParseSoftwareVersion(tkr::SoftwareVersionText(*software)) != software) std::abort();
    }
    if (size >= 2) {
        const auto version = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
        if (tkr::sim::ParseSoftwareVersion(tkr::SoftwareVersionText(version)) != version) std::abort();
    }
    return 0;
}
