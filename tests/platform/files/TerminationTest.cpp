// The system's requests to end the program reach the watch's event and
// nothing else; requests the process was started to ignore stay ignored. The
// terminal's InterruptWatch, the same watch, has the main thread notice them.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <thread>
#include <memory>
#include <tuple>

#include "files/Console.h"
#include "threads/EventLoop.h"
#include "threads/Termination.h"
#include "support/NoDescriptorLeft.h"
#include "support/DefaultRequestSignals.h"

namespace tkr::platform {
namespace {

bool Readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

void (*HandlerOf(int number))(int) {
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    return current.sa_handler;
}

TEST(TerminationWatchTest, EachRequestMarksTheDescriptorUntilTaken) {
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        TerminationWatch watch;
        ASSERT_TRUE(watch.Status().Ok()) << watch.Status().Text();
        // The window's loop watches the descriptor, the terminal's the event.
        const int fd = static_cast<int>(watch.Requested().NativeHandle());
        EXPECT_FALSE(watch.Take());
        ASSERT_EQ(::raise(number), 0);  // the process lives on
        EXPECT_TRUE(Readable(fd)) << number;
        EXPECT_TRUE(watch.Requested().IsSignalled());
        ASSERT_EQ(::raise(number), 0);
        EXPECT_TRUE(watch.Take());
        EXPECT_FALSE(Readable(fd));
        EXPECT_FALSE(watch.Take());
    }
}

TEST(TerminationWatchTest, IgnoredRequestsStayIgnoredAndOthersGetTheirMeaningBack) {
    const auto hangUp = ::signal(SIGHUP, SIG_IGN);
    const auto terminate = HandlerOf(SIGTERM);
    {
        TerminationWatch watch;
        EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_FALSE(watch.Take());
        EXPECT_NE(HandlerOf(SIGTERM), terminate);
    }
    EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
    EXPECT_EQ(HandlerOf(SIGTERM), terminate);
    ::signal(SIGHUP, hangUp);
}

TEST(TerminationWatchTest, HangUpOnlyCatchesAnInterruptIgnoredAtStart) {
    const auto hangUp = ::signal(SIGHUP, SIG_IGN);
    const auto interrupt = ::signal(SIGINT, SIG_IGN);
    {
        TerminationWatch watch(KeepIgnored::HangUpOnly);
        EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(watch.Take());
    }
    EXPECT_EQ(HandlerOf(SIGINT), SIG_IGN);
    ::signal(SIGINT, interrupt);
    ::signal(SIGHUP, hangUp);
}

// With no descriptor left for its event the watch says why and catches
// nothing: the requests keep their meaning rather than going unheard.
TEST(TerminationWatchTest, AWatchWithoutItsEventSaysWhyAndLeavesTheRequestsAlone) {
    const auto terminate = HandlerOf(SIGTERM);
    {
        std::unique_ptr<TerminationWatch> made;
        test::WithNoDescriptorLeft([&] { made = std::make_unique<TerminationWatch>(); });
        ASSERT_TRUE(made);
        TerminationWatch& watch = *made;
        EXPECT_EQ(watch.Status().Code(), EMFILE);
        EXPECT_EQ(HandlerOf(SIGTERM), terminate);
        EXPECT_FALSE(watch.Take());
    }
    EXPECT_EQ(HandlerOf(SIGTERM), terminate);
}

// The two ways the main thread waits: serving until something holds (the
// update loop, a question) and serving until an event (a shutdown).
enum class MainWait { ServeUntil, WaitServing };

class InterruptWatchTest : public ::testing::TestWithParam<std::tuple<int, MainWait>> {};

TEST_P(InterruptWatchTest, TheMainThreadRunsTheRoutineFromItsWait) {
    const auto [number, wait] = GetParam();
    test::DefaultRequestSignals defaults;
    EventLoopDispatcher dispatcher;
    Event interrupted;
    int calls = 0;
    bool onMainThread = false;
    InterruptWatch watch(dispatcher, [&] {
        ++calls;
        onMainThread = dispatcher.IsMainThread();
        interrupted.Signal();
        dispatcher.WakeWaiter();
    });
    // Handled on another thread, as the system may choose: the main thread's
    // wait must still end.
    std::thread other([&] { ::raise(number); });
    // The limit only turns a wait that never ends into a failure.
    constexpr int kLimitMs = 20000;
    if (wait == MainWait::ServeUntil) {
        EXPECT_TRUE(dispatcher.ServeUntil([&] { return interrupted.IsSignalled(); }, kLimitMs));
    } else {
        EXPECT_TRUE(dispatcher.WaitServing(interrupted, kLimitMs));
    }
    other.join();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMainThread);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptWatchTest,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                                            ::testing::Values(MainWait::ServeUntil, MainWait::WaitServing)),
                         [](const auto& test) {
                             const int number = std::get<0>(test.param);
                             return std::string(number == SIGINT    ? "Sigint"
                                                : number == SIGTERM ? "Sigterm"
                                                : number == SIGHUP  ? "Sighup"
                                                                    : "Sigquit") +
                                    (std::get<1>(test.param) == MainWait::ServeUntil ? "ServeUntil" : "WaitServing");
                         });

}  // namespace
}  // namespace tkr::platform
