#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "threads/Event.h"
#include "os/PosixError.h"

#if defined(__SANITIZE_THREAD__)
#define TKR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TKR_TSAN 1
#endif
#endif

namespace tkr::platform {

namespace {

// ThreadSanitizer cannot see that a wait which saw the eventfd written
// comes after the write. In its builds only, the signaller holds a lock
// across the write and a waiter that saw it takes the lock once, an order
// it does see; the write still touches nothing of the event after it.
#ifdef TKR_TSAN
std::mutex g_signalling;
struct SignalScope {
    std::lock_guard<std::mutex> held{g_signalling};
};
void SeenSignalled() { std::lock_guard lock(g_signalling); }
#else
struct SignalScope {};
void SeenSignalled() {}
#endif

using Clock = std::chrono::steady_clock;

int FdOf(const Event& event) { return static_cast<int>(event.NativeHandle()); }

std::optional<timespec> TimeLeft(std::optional<Clock::time_point> until) {
    if (!until) return std::nullopt;
    const auto left = std::max(std::chrono::ceil<std::chrono::microseconds>(*until - Clock::now()), std::chrono::microseconds{0});
    const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
}

}  // namespace

Event::Event() : native_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (native_ < 0) status_ = ErrnoResult(errno, "Cannot create an event object");
}

Event::~Event() {
    if (native_ >= 0) ::close(FdOf(*this));
}

// The counter cannot come near its limit (each Signal adds 1, each Reset
// empties it), so the write neither blocks nor fails.
void Event::Signal() {
    if (native_ < 0) return;
    [[maybe_unused]] const SignalScope scope;
    const std::uint64_t one = 1;
    while (::write(FdOf(*this), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Not signalled: the read finds the counter at 0 and fails with EAGAIN.
void Event::Reset() {
    if (native_ < 0) return;
    std::uint64_t count = 0;
    while (::read(FdOf(*this), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool Event::IsSignalled() const {
    if (native_ < 0) return true;
    pollfd fd{FdOf(*this), POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) return false;
    SeenSignalled();
    return true;
}

bool Event::Wait(int timeoutMs) {
    Event* self = this;
    return WaitForAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

int WaitForAny(std::span<Event* const> events, int timeoutMs, SysResult* failure) {
    std::optional<Clock::time_point> until;
    if (timeoutMs >= 0) until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<pollfd> fds;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i]->NativeHandle() < 0) return static_cast<int>(i);
        fds.push_back({FdOf(*events[i]), POLLIN, 0});
    }
    for (;;) {
        const auto left = TimeLeft(until);
        const int ready = ::ppoll(fds.data(), static_cast<nfds_t>(fds.size()), left ? &*left : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            if (failure != nullptr) *failure = ErrnoResult(errno, "Waiting for events failed");
            return kWaitFailed;
        }
        // The lowest ready position wins: the order of the list is its priority.
        for (std::size_t i = 0; ready > 0 && i < events.size(); ++i) {
            if (fds[i].revents != 0) {
                SeenSignalled();
                return static_cast<int>(i);
            }
        }
        if (ready == 0 && until && Clock::now() >= *until) return kWaitTimedOut;
    }
}

}  // namespace tkr::platform
