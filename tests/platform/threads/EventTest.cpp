/*
 * Checks an event that stays signalled until it is reset, and WaitForAny, which waits on several
 * events and returns the position of one that is signalled. The first tests use a single thread to
 * fix the basic rules: the lowest position wins, waiting resets nothing, and a timeout is reported
 * as such. The later ones signal from other threads, racing Signal against Reset, against the end
 * of the event and against a wait that lists one event twice. Outside Windows a last test covers
 * an event that could not get its descriptor.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "threads/Event.h"

#ifndef _WIN32
#include <cerrno>

#include "support/NoDescriptorLeft.h"
#endif

namespace tkr::platform {
namespace {

using namespace std::chrono_literals;

// Positions to signal, in that order, and the position WaitForAny must then return, or
// kWaitTimedOut when none is signalled.
struct WaitAnyCase {
    const char* name;
    std::vector<int> signalled;
    int expected;
};

class WaitForAnyTest : public ::testing::TestWithParam<WaitAnyCase> {};

TEST_P(WaitForAnyTest, ReportsTheLowestSignalledPosition) {
    std::array<Event, 4> events;
    const std::array<Event*, 4> waits{&events[0], &events[1], &events[2], &events[3]};
    for (int i : GetParam().signalled) events[static_cast<std::size_t>(i)].Signal();
    // A timeout of 0 only looks at the events, so the case with none signalled returns at once.
    EXPECT_EQ(WaitForAny(waits, 0), GetParam().expected);
    // Waiting resets nothing.
    for (int i : GetParam().signalled) EXPECT_TRUE(events[static_cast<std::size_t>(i)].IsSignalled());
}

// In "two" position 3 is signalled before 1, yet 1 is expected: position decides, not the order of
// signalling.
INSTANTIATE_TEST_SUITE_P(Cases, WaitForAnyTest,
                         ::testing::Values(WaitAnyCase{"none", {}, kWaitTimedOut}, WaitAnyCase{"last", {3}, 3},
                                           WaitAnyCase{"two", {3, 1}, 1}, WaitAnyCase{"all", {0, 1, 2, 3}, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EventTest, StaysSignalledUntilReset) {
    Event event;
    EXPECT_FALSE(event.Wait(0));
    event.Signal();
    EXPECT_TRUE(event.Wait(0));
    // Two waits in a row succeed without another Signal; an event that reset itself on waking
    // would hang here.
    EXPECT_TRUE(event.Wait(kInfinite));
    event.Reset();
    EXPECT_FALSE(event.IsSignalled());
}

TEST(EventTest, TimeoutPassesWhenNothingIsSignalled) {
    Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(30));
    // Only the lower bound is checked, as a busy machine may wake the thread much later than
    // asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(EventTest, SignalFromAnotherThreadWakesEveryWaiter) {
    Event first, second, never;
    const std::array<Event*, 2> waits{&never, &second};
    // Starts with -2 so that a waiter that stored nothing shows up. Each thread writes its own
    // element and is joined before the vector is read, so no lock is needed.
    std::vector<int> results(3, -2);
    std::vector<std::thread> waiters;
    waiters.emplace_back([&] { results[0] = first.Wait(kInfinite) ? 1 : 0; });
    waiters.emplace_back([&] { results[1] = WaitForAny(waits, kInfinite); });
    waiters.emplace_back([&] { results[2] = WaitForAny(waits, 20000); });
    std::thread signaller([&] {
        first.Signal();
        second.Signal();
    });
    signaller.join();
    for (auto& waiter : waiters) waiter.join();
    // The first 1 means that Wait returned true; the other two are the position of `second` in the
    // list, after `never`.
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1}));
}

// However Signals and Resets from several threads interleave, the event
// settles to one that a wait reads rightly.
TEST(EventTest, SignalsAndResetsFromSeveralThreadsSettle) {
    Event event;
    for (int round = 0; round < 200; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&event, t] {
                // Neighbouring threads do the opposite at the same step: with i = 0, threads 0 and
                // 2 signal while 1 and 3 reset.
                for (int i = 0; i < 50; ++i) (t + i) % 2 == 0 ? event.Signal() : event.Reset();
            });
        }
        for (auto& thread : threads) thread.join();
        // Which call came last in the race is unknown, so the state is set afresh before it is
        // checked.
        event.Signal();
        EXPECT_TRUE(event.Wait(0));
        event.Reset();
        ASSERT_FALSE(event.Wait(0));
        std::thread waiter([&] { EXPECT_TRUE(event.Wait(kInfinite)); });
        event.Signal();
        // The join has to come before the Reset below. A waiter that had not yet looked at the
        // event could otherwise find it reset and wait forever.
        waiter.join();
        event.Reset();
    }
}

// Signal touches nothing of the event after the call that wakes the waiter,
// so the waiter may end it at once.
TEST(EventTest, AWaiterMayEndTheEventItWasSignalledBy) {
    for (int round = 0; round < 200; ++round) {
        auto event = std::make_unique<Event>();
        std::thread signaller([&] { event->Signal(); });
        ASSERT_TRUE(event->Wait(kInfinite));
        // The signaller may still be inside Signal at this moment, which is the very case under
        // test; it is joined only afterwards.
        event.reset();
        signaller.join();
    }
}

TEST(EventTest, SameEventTwiceInOneWait) {
    Event event;
    const std::array<Event*, 2> waits{&event, &event};
    std::thread signaller([&] { event.Signal(); });
    // Both positions become signalled together, and the lower one is reported.
    EXPECT_EQ(WaitForAny(waits, 20000), 0);
    signaller.join();
    // The wait left no waiter behind: another wait still works.
    event.Reset();
    EXPECT_EQ(WaitForAny(waits, 0), kWaitTimedOut);
}

#ifndef _WIN32
// With no descriptor left the event is refused: it says why, and counts as
// signalled so that no wait on it hangs.
TEST(EventTest, ARefusedEventSaysWhyAndHoldsNoWaitBack) {
    std::unique_ptr<Event> refused;
    // Only the construction runs while descriptors are short; the event outlives that and is
    // examined when others can be created again.
    test::WithNoDescriptorLeft([&] { refused = std::make_unique<Event>(); });
    ASSERT_TRUE(refused);

    EXPECT_EQ(refused->Status().Code(), EMFILE);
    EXPECT_NE(refused->Status().Message().find("event"), std::string::npos) << refused->Status().Message();
    Event fine;
    EXPECT_TRUE(fine.Status().Ok());
    const std::array<Event*, 2> waits{&fine, refused.get()};
    // `fine` was never signalled, so the endless wait can return only because the refused event at
    // position 1 counts as signalled.
    EXPECT_EQ(WaitForAny(waits, kInfinite), 1);
    // Reset must not take that away, or the next wait would hang.
    refused->Reset();
    EXPECT_TRUE(refused->Wait(kInfinite));
}
#endif

}  // namespace
}  // namespace tkr::platform
