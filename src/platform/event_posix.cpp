#include "platform/event_posix.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exception.h"

namespace tkr::platform {

// Each event is an eventfd that is readable while the event is signalled,
// so a wait is one poll over the events and the descriptors of the requests
// pending on them. The flag is the truth, and waits read it first. Signal
// and Reset take no lock: a thread that a signal has just woken would find
// the signaller still holding it and sleep on it again. Instead each change
// of the flag moves the descriptor's count by one, up (Signal) or down (Reset,
// a semaphore read), so the two agree whenever no change is half done. A Reset
// that overtakes the write of the Signal it undoes waits in its read for
// that write, which follows at once.
struct Event::State {
    std::mutex lock;  // guards `source`
    std::atomic<bool> signalled{false};
    std::atomic<int> signalling{0};  // Signals that have set the flag and not yet written
    std::atomic<bool> hasSource{false};  // mirrors `source`, written under the lock
    int fd = -1;
    std::shared_ptr<WaitSource> source;
};

namespace {

using Clock = std::chrono::steady_clock;

// To the microsecond: a read sleeping through a message's line time wakes
// well under a millisecond later.
std::optional<timespec> TimeLeft(std::optional<Clock::time_point> until) {
    if (!until) return std::nullopt;
    const auto left = std::max(std::chrono::ceil<std::chrono::microseconds>(*until - Clock::now()), std::chrono::microseconds{0});
    const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
}

}  // namespace

Event::Event() : state_(std::make_unique<State>()) {
    state_->fd = ::eventfd(0, EFD_SEMAPHORE | EFD_CLOEXEC);
    if (state_->fd < 0) {
        throw Exception(std::string("Cannot create an event object: ") + std::strerror(errno));
    }
}

// A waiter may see the event signalled while the signalling thread has yet
// to write; the end of the event waits for that write.
Event::~Event() {
    while (state_->signalling.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    ::close(state_->fd);
}

void Event::Signal() {
    if (state_->signalled.load(std::memory_order_acquire)) return;
    state_->signalling.fetch_add(1, std::memory_order_acq_rel);
    if (!state_->signalled.exchange(true, std::memory_order_acq_rel)) {
        const std::uint64_t one = 1;
        while (::write(state_->fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    state_->signalling.fetch_sub(1, std::memory_order_release);
}

void Event::Reset() {
    if (!state_->signalled.load(std::memory_order_acquire)) return;
    if (!state_->signalled.exchange(false, std::memory_order_acq_rel)) return;
    std::uint64_t count = 0;
    while (::read(state_->fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool Event::IsSignalled() const {
    return state_->signalled.load(std::memory_order_acquire);
}

bool Event::Wait(int timeoutMs) {
    Event* self = this;
    return WaitForAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

void AttachSource(Event& event, std::shared_ptr<WaitSource> source) {
    std::lock_guard lock(event.state_->lock);
    event.state_->hasSource.store(source != nullptr, std::memory_order_release);
    event.state_->source = std::move(source);
}

void DetachSource(Event& event) {
    std::shared_ptr<WaitSource> gone;
    std::lock_guard lock(event.state_->lock);
    event.state_->hasSource.store(false, std::memory_order_release);
    gone.swap(event.state_->source);
}

int WaitForAny(std::span<Event* const> events, int timeoutMs) {
    std::optional<Clock::time_point> until;
    if (timeoutMs >= 0) until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<WaitSource>> sources(events.size());
    std::vector<int> sourceSlot(events.size(), -1);
    for (;;) {
        fds.clear();
        for (std::size_t i = 0; i < events.size(); ++i) {
            Event::State& state = *events[i]->state_;
            if (state.signalled.load(std::memory_order_acquire)) return static_cast<int>(i);
            sources[i].reset();
            if (state.hasSource.load(std::memory_order_acquire)) {
                std::lock_guard lock(state.lock);
                if (state.signalled.load(std::memory_order_relaxed)) return static_cast<int>(i);
                sources[i] = state.source;
            }
            fds.push_back({state.fd, POLLIN, 0});
        }
        if (until && Clock::now() >= *until) return kWaitTimedOut;

        std::optional<Clock::time_point> wake = until;
        for (std::size_t i = 0; i < events.size(); ++i) {
            sourceSlot[i] = -1;
            if (!sources[i]) continue;
            pollfd fd{-1, 0, 0};
            std::optional<Clock::time_point> deadline;
            sources[i]->Watch(fd, deadline);
            if (fd.fd >= 0) {
                sourceSlot[i] = static_cast<int>(fds.size());
                fds.push_back(fd);
            }
            if (deadline && (!wake || *deadline < *wake)) wake = deadline;
        }
        const auto left = TimeLeft(wake);
        const int ready = ::ppoll(fds.data(), static_cast<nfds_t>(fds.size()), left ? &*left : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            throw Exception(std::string("Waiting for events failed: ") + std::strerror(errno));
        }
        // Lowest position first: a request that completes here signals its
        // event, which the scan at the top of the loop then reports.
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (!sources[i]) continue;
            const short revents = sourceSlot[i] >= 0 && ready > 0 ? fds[static_cast<std::size_t>(sourceSlot[i])].revents : 0;
            sources[i]->Advance(revents);
            sources[i].reset();
        }
    }
}

}  // namespace tkr::platform
