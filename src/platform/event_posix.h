#pragma once
// What the POSIX serial port's requests need from the events: a pending
// request hangs a source on its event, and whichever thread waits on that
// event polls the source's descriptor along with the events and moves the
// bytes itself. So no helper thread stands behind a request. Private to the
// platform backend.

#include <poll.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/Event.h"

namespace tkr::platform {

class WaitSource {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~WaitSource() = default;
    // What to watch: a descriptor and its poll events (fd -1: none), and the
    // time by which the request ends by itself (none: no limit).
    virtual void Watch(pollfd& fd, std::optional<Clock::time_point>& deadline) = 0;
    // After a poll: moves what can be moved and completes the request when
    // it is done, signalling its event. `revents` is 0 when the descriptor
    // reported nothing. Must cope with a request that has meanwhile been
    // taken, cancelled or closed.
    virtual void Advance(short revents) = 0;
};

// Hangs `source` on `event` (replacing one already there) / takes it off.
// Detach before the event ends.
void AttachSource(Event& event, std::shared_ptr<WaitSource> source);
void DetachSource(Event& event);

}  // namespace tkr::platform
