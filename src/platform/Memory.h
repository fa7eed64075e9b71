#pragma once
// Large blocks of fresh memory for whole files, cheaper to fill than the
// general heap: the system may back them with large pages, so the first
// touch faults once per large page rather than once per 4 KiB.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tkr::platform {

// `bytes` of writable memory, contents unspecified, freed when the last
// owner lets go. Nothing, with the system's reason in `systemMessage`, when
// the system has no such block to give.
std::shared_ptr<std::uint8_t[]> AllocateLarge(std::size_t bytes, std::string& systemMessage);

}  // namespace tkr::platform
