#pragma once
// The progress line on standard error while pages go out: pages done, bytes
// per second and time left, redrawn in place. Used on the main thread only.

#include <chrono>
#include <cstdint>
#include <ostream>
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

class ProgressLine {
public:
    // A disabled line draws nothing: standard error is not a terminal.
    ProgressLine(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}

    // Redraws at most ten times a second unless `force`.
    void Show(const ProgressSample& sample, bool force = false);
    // Erases the line, so that other text starts at the left margin.
    void Clear();

private:
    std::ostream& out_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace tkr::cli
