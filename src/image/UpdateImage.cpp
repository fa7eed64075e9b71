/*
 * Looks up pages and versions without changing the image, by map search and linear scans.
 */
#include "image/UpdateImage.h"

#include <algorithm>

namespace tkr {

const TVarLoadPage& TUpdateImage::PageOrEmpty(std::int32_t number) const {
    // Static, so the reference returned on a miss outlives the call; all misses share this one
    // page.
    static const TVarLoadPage kEmpty;
    const auto page = Pages.find(number);
    return page == Pages.end() ? kEmpty : page->second;
}

bool TUpdateImage::HasHardwareVersion(std::uint8_t revision) const {
    return std::find(HardwareVersions.begin(), HardwareVersions.end(), std::uint16_t{revision}) != HardwareVersions.end();
}

bool TUpdateImage::HasSoftwareVersion(std::uint16_t version) const {
    return std::find(SoftwareVersions.begin(), SoftwareVersions.end(), version) != SoftwareVersions.end();
}

}  // namespace tkr
