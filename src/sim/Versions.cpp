/*
 * Converts hardware and software versions between dotted decimal text and the values the simulator
 * keeps. Both parsers leave the checking to ParseParts and return nullopt for text it refuses;
 * what the two text functions print parses back to the same value.
 */
#include "sim/Versions.h"

#include <charconv>
#include <vector>

namespace tkr::sim {

namespace {

// Plain decimal parts separated by dots, each at most `limits[i]`.
std::optional<std::vector<unsigned>> ParseParts(std::string_view text, std::initializer_list<unsigned> limits) {
    std::vector<unsigned> parts;
    auto limit = limits.begin();
    std::size_t start = 0;
    while (limit != limits.end()) {
        const std::size_t dot = text.find('.', start);
        const bool last = (limit + 1 == limits.end());
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const std::string_view piece = text.substr(start, last ? std::string_view::npos : dot - start);
        unsigned value = 0;
        // from_chars accepts no blanks or signs here and reports overflow. It stops at the first
        // other character, so the test of the end refuses "3a".
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || error != std::errc{} || end != piece.data() + piece.size() || value > *limit) {
            return std::nullopt;
        }
        parts.push_back(value);
        // After the last part dot is npos and this wraps to 0, but the loop ends before start is
        // used again.
        start = dot + 1;
        ++limit;
    }
    return parts;
}

}  // namespace

std::optional<HardwareVersion> ParseHardwareVersion(std::string_view text) {
    const auto parts = ParseParts(text, {255, 65535, 255});
    if (!parts) return std::nullopt;
    // The limits above match the field widths, so these casts lose nothing.
    return HardwareVersion{static_cast<std::uint8_t>((*parts)[0]), static_cast<std::uint16_t>((*parts)[1]),
                           static_cast<std::uint8_t>((*parts)[2])};
}

std::optional<std::uint16_t> ParseSoftwareVersion(std::string_view text) {
    const auto parts = ParseParts(text, {15, 15, 15, 15});
    if (!parts) return std::nullopt;
    return static_cast<std::uint16_t>(((*parts)[0] << 12) | ((*parts)[1] << 8) | ((*parts)[2] << 4) | (*parts)[3]);
}

std::string HardwareText(const HardwareVersion& version) {
    return std::to_string(version.Major) + "." + std::to_string(version.Minor) + "." + std::to_string(version.Revision);
}

std::string SoftwareText(std::uint16_t version) {
    return std::to_string(version >> 12) + "." + std::to_string((version >> 8) & 0xF) + "." +
           std::to_string((version >> 4) & 0xF) + "." + std::to_string(version & 0xF);
}

}  // namespace tkr::sim
