/*
 * Formats versions as dotted decimal text, a software version being cut into four 4-bit fields.
 */
#include "image/VersionText.h"

namespace tkr {

std::string HardwareVersionText(std::uint8_t major, std::uint16_t minor, std::uint16_t revision) {
    // to_string promotes the 8-bit major to int, so it prints as a number, not a character.
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

std::string SoftwareVersionText(std::uint16_t version) {
    return std::to_string((version >> 12) & 0xF) + "." + std::to_string((version >> 8) & 0xF) + "." +
           std::to_string((version >> 4) & 0xF) + "." + std::to_string(version & 0xF);
}

}  // namespace tkr
