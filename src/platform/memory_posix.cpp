#include "platform/Memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace tkr::platform {

namespace {
constexpr std::size_t kLargePage = std::size_t{2} << 20;
}

std::shared_ptr<std::uint8_t[]> AllocateLarge(std::size_t bytes, std::string& systemMessage) {
    if (bytes == 0) bytes = 1;
    // A small file on a large page would pay for clearing all of it (2 MiB
    // for every port of a batch loading a 16 KiB update); the heap does.
    if (bytes < kLargePage) {
        std::shared_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[bytes]);
        if (!block) systemMessage = std::strerror(ENOMEM);
        return block;
    }
    const std::size_t length = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        systemMessage = std::strerror(errno);
        return nullptr;
    }
#ifdef MADV_HUGEPAGE
    // Only advice: where large pages are off, small ones serve as well.
    if (length >= kLargePage) ::madvise(block, length, MADV_HUGEPAGE);
#endif
    return std::shared_ptr<std::uint8_t[]>(static_cast<std::uint8_t*>(block),
                                           [length](std::uint8_t* p) { ::munmap(p, length); });
}

}  // namespace tkr::platform
