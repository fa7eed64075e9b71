#pragma once
// The in-memory content of one update file: the pages the boot loader asks
// for and the versions the software is compatible with.
// Used on the main thread only.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace tkr {

struct TVarLoadPage {
    std::array<std::uint8_t, 8> Header{};  // sent as stored, never interpreted
    std::vector<std::uint16_t> Words;
};

class TUpdateImage {
public:
    std::map<std::int32_t, TVarLoadPage> Pages;
    std::vector<std::uint16_t> HardwareVersions;  // third parts of the hardware version
    std::vector<std::uint16_t> SoftwareVersions;
    std::uint8_t HardwareVersionMajor = 0;
    std::uint16_t HardwareVersionMinor = 0;
    std::uint32_t PageRecordSize = 0;  // 0: nothing loaded

    bool IsLoaded() const { return PageRecordSize != 0; }

    // The page under `number`; an empty page (zero header, no words) is
    // stored there first when there is none.
    TVarLoadPage& PageFor(std::int32_t number) { return Pages[number]; }

    // The device reports an 8-bit third part; entries above 255 never match.
    bool HasHardwareVersion(std::uint8_t revision) const;
    bool HasSoftwareVersion(std::uint16_t version) const;
};

}  // namespace tkr
