// The update file reader on any bytes: loads or refuses, never more.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/UpdateFile.h"

namespace {

// One in-memory file for the whole run; the reader opens it by path.
int File() {
    static const int fd = [] {
        const int f = ::memfd_create("fuzz.bsk", 0);
        if (f < 0) std::abort();
        return f;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = File();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);

    tkr::TUpdateImage image;
    const tkr::LoadResult result = tkr::ReadUpdateFile(path, image);
    if (!result) {
        if (result.Message.empty() || image.IsLoaded()) std::abort();
        return 0;
    }
    // What loaded must be what the header promised, and all of it readable.
    const std::size_t pages = data[12] | (data[13] << 8);
    const std::size_t words = ((data[14] | (data[15] << 8)) - 8) / 2;
    if (image.Pages.size() != pages || image.HardwareVersions.size() > 20) std::abort();
    unsigned sum = 0;
    for (const auto& [number, page] : image.Pages) {
        if (page.Words.size() != words) std::abort();
        for (auto word : page.Words) sum += word;
        for (auto byte : page.Header) sum += byte;
    }
    return static_cast<int>(sum & 0);
}
