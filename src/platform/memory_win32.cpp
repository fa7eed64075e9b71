#include "platform/Memory.h"

#include <windows.h>

#include "platform/win32_text.h"

namespace tkr::platform {

// Large pages need a privilege that an engineer's account does not have;
// committed memory is still handed out zeroed on first touch.
std::shared_ptr<std::uint8_t[]> AllocateLarge(std::size_t bytes, std::string& systemMessage) {
    void* block = ::VirtualAlloc(nullptr, bytes == 0 ? 1 : bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) {
        systemMessage = SystemErrorText(::GetLastError());
        return nullptr;
    }
    return std::shared_ptr<std::uint8_t[]>(static_cast<std::uint8_t*>(block),
                                           [](std::uint8_t* p) { ::VirtualFree(p, 0, MEM_RELEASE); });
}

}  // namespace tkr::platform
