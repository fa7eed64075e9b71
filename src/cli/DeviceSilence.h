#pragma once
// `--wait SEC`: when a port's device has been silent too long. Silence
// counts from the port's opening, then from each message the device sends;
// with --repeat the wait for the next device has no end of its own, so it
// counts from that device's first message. The times are those at which the
// front end sees the port open and the messages come in, not those of the
// transfer thread's reads.
//
// Thread rules: main thread only, like the notices that feed it.

#include <chrono>
#include <cstddef>
#include <optional>

namespace tkr::cli {

class DeviceSilence {
public:
    using Clock = std::chrono::steady_clock;

    // Nothing: no --wait, the run never ends for silence.
    DeviceSilence(std::optional<double> waitSeconds, bool repeat);

    // A new run: nothing heard, the port not open yet.
    void RunStarted();
    void PortOpened(Clock::time_point at);
    // The run's verified messages so far, as seen `now`: a new count means
    // the device spoke since the last look.
    void Messages(std::size_t count, Clock::time_point now);

    // When the run ends for silence unless the device speaks first; nothing
    // while there is no such time.
    std::optional<Clock::time_point> Deadline() const;

private:
    std::optional<Clock::duration> wait_;
    bool repeat_;
    std::optional<Clock::time_point> opened_;
    std::size_t messages_ = 0;
    Clock::time_point lastHeard_{};
};

}  // namespace tkr::cli
