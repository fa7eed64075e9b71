#pragma once
// The progress figures of one port: pages done, bytes per second and time
// left, as the progress board draws them.

#include <cstdint>
#include <string>

namespace tkr::cli {

struct ProgressSample {
    std::string Caption;  // the run's progress caption, may be empty
    int PagesDone = 0;
    int PageCount = 0;
    std::uint64_t BytesSent = 0;
    double Seconds = 0;  // since the first page went out
};

// e.g. "Прогресс обновления: page 12/64, 3480 B/s, 0:17 left"; the time left
// is left out until a rate is known.
std::string ProgressText(const ProgressSample& sample);

}  // namespace tkr::cli
