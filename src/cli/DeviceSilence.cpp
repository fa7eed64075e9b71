/*
 * Adds the wait to the moment of the latest message to get a deadline; before the first message
 * the port's opening takes its place, except with repeat.
 */
#include "cli/DeviceSilence.h"

namespace tkr::cli {

DeviceSilence::DeviceSilence(std::optional<double> waitSeconds, bool repeat) : repeat_(repeat) {
    if (waitSeconds) wait_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*waitSeconds));
}

void DeviceSilence::RunStarted() {
    opened_.reset();
    messages_ = 0;
}

void DeviceSilence::PortOpened(Clock::time_point at) { opened_ = at; }

void DeviceSilence::Messages(std::size_t count, Clock::time_point now) {
    // An unchanged count must leave lastHeard_ alone, or each look would push the deadline
    // further.
    if (count == messages_) return;
    messages_ = count;
    lastHeard_ = now;
}

std::optional<DeviceSilence::Clock::time_point> DeviceSilence::Deadline() const {
    if (!wait_ || !opened_) return std::nullopt;
    if (messages_ == 0) {
        if (repeat_) return std::nullopt;
        return *opened_ + *wait_;
    }
    return lastHeard_ + *wait_;
}

}  // namespace tkr::cli
