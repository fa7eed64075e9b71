#include "platform/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tkr::platform {

// All events share one lock: a wait on several events then sees their states
// at one instant, and no lock order between events can deadlock. Waits are
// few and short, so the single lock costs nothing measurable.
namespace {
std::mutex& EventsLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

struct Event::State {
    bool signalled = false;
    std::vector<std::condition_variable*> waiters;
};

Event::Event() : state_(std::make_unique<State>()) {}
Event::~Event() = default;

void Event::Signal() {
    std::lock_guard lock(EventsLock());
    state_->signalled = true;
    for (auto* waiter : state_->waiters) waiter->notify_one();
}

void Event::Reset() {
    std::lock_guard lock(EventsLock());
    state_->signalled = false;
}

bool Event::IsSignalled() const {
    std::lock_guard lock(EventsLock());
    return state_->signalled;
}

bool Event::Wait(int timeoutMs) {
    Event* self = this;
    return WaitForAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

int WaitForAny(std::span<Event* const> events, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::condition_variable wake;
    std::unique_lock lock(EventsLock());
    const auto firstSignalled = [&] {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]->state_->signalled) return static_cast<int>(i);
        }
        return kWaitTimedOut;
    };
    int found = firstSignalled();
    if (found != kWaitTimedOut || timeoutMs == 0) return found;

    for (auto* event : events) event->state_->waiters.push_back(&wake);
    while ((found = firstSignalled()) == kWaitTimedOut) {
        if (timeoutMs < 0) {
            wake.wait(lock);
        } else if (wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            found = firstSignalled();
            break;
        }
    }
    for (auto* event : events) {
        auto& waiters = event->state_->waiters;
        // The same event may appear twice in the list; each entry added one waiter.
        for (auto it = waiters.begin(); it != waiters.end(); ++it) {
            if (*it == &wake) {
                waiters.erase(it);
                break;
            }
        }
    }
    return found;
}

}  // namespace tkr::platform
