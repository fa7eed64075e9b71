// Loading a 256 MiB update file (4096 records of 65535 bytes) against reading
// the same file with `cat` to /dev/null, both from a warm page cache.
// Prints one line per figure as "key value".

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "image/UpdateFile.h"

namespace {

using Clock = std::chrono::steady_clock;

void WriteBigFile(const std::string& path) {
    constexpr std::uint16_t kPages = 4096;
    constexpr std::uint16_t kRecord = 65535;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> header(26, 0);
    std::copy_n("BOOT_FILE", 9, header.begin());
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        header[at] = static_cast<char>(v & 0xFF);
        header[at + 1] = static_cast<char>(v >> 8);
    };
    put16(12, kPages);
    put16(14, kRecord);
    put16(22, 1);
    put16(24, 1);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    const char lists[6] = {1, 0, 1, 0, 0, 0};
    out.write(lists, sizeof lists);
    std::vector<char> record(8 + 2 * ((kRecord - 8) / 2));
    std::uint32_t x = 12345;
    for (int k = 0; k < kPages; ++k) {
        for (auto& b : record) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<char>(x >> 24);
        }
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
double BestOf(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "tkr417-bench-256m.bsk").string();
    if (!std::filesystem::exists(path)) WriteBigFile(path);
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);

    const std::string cat = "cat '" + path + "' > /dev/null";
    if (std::system(cat.c_str()) != 0) return 1;  // warm the cache
    const double catSeconds = BestOf(5, [&] {
        if (std::system(cat.c_str()) != 0) std::exit(1);
    });
    // Each load in a fresh process, as cat runs: the image's memory is then
    // new to the process every time, as at the tool's first Start.
    const double loadSeconds = BestOf(5, [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            tkr::TUpdateImage image;
            const auto result = tkr::ReadUpdateFile(path, image);
            if (!result) std::fprintf(stderr, "load failed: %s\n", result.Message.c_str());
            std::_Exit(result ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    });
    std::printf("file_mib %.1f\n", megabytes);
    std::printf("cat_s %.4f\n", catSeconds);
    std::printf("load_s %.4f\n", loadSeconds);
    std::printf("load_ratio %.2f\n", loadSeconds / catSeconds);
    if (argc <= 1) std::filesystem::remove(path);
    return 0;
}
