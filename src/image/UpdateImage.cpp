#include "image/UpdateImage.h"

#include <algorithm>

namespace tkr {

bool TUpdateImage::HasHardwareVersion(std::uint8_t revision) const {
    return std::find(HardwareVersions.begin(), HardwareVersions.end(), std::uint16_t{revision}) != HardwareVersions.end();
}

bool TUpdateImage::HasSoftwareVersion(std::uint16_t version) const {
    return std::find(SoftwareVersions.begin(), SoftwareVersions.end(), version) != SoftwareVersions.end();
}

}  // namespace tkr
