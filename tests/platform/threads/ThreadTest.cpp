#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "threads/EventLoop.h"
#include "threads/Thread.h"

namespace tkr::platform {
namespace {

constexpr int kGenerousMs = 20000;

// Runs `body` on the thread; ends its own thread in the destructor as every
// derived class must.
class BodyThread final : public Thread {
public:
    BodyThread(MainThreadDispatcher& dispatcher, std::function<void(BodyThread&)> body)
        : Thread(dispatcher), body_(std::move(body)) {}
    ~BodyThread() override { TerminateAndWait(); }

    using Thread::SetReturnValue;
    using Thread::Synchronize;

private:
    void Execute() override { body_(*this); }
    std::function<void(BodyThread&)> body_;
};

class ThreadTest : public ::testing::Test {
protected:
    EventLoopDispatcher dispatcher;
};

TEST_F(ThreadTest, CreatedSuspendedRunsOnlyAfterResume) {
    std::atomic<int> runs{0};
    BodyThread thread(dispatcher, [&](BodyThread& self) {
        ++runs;
        self.SetReturnValue(7);
    });
    EXPECT_TRUE(thread.Suspended());
    EXPECT_EQ(thread.WaitFor(), 0);  // never started: counts as ended
    EXPECT_EQ(runs.load(), 0);
    thread.Resume();
    thread.Resume();
    EXPECT_FALSE(thread.Suspended());
    EXPECT_EQ(thread.WaitFor(), 7);
    EXPECT_EQ(thread.ReturnValue(), 7);
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(ThreadTest, SynchronizeRunsOnTheMainThreadWhileTheWorkerWaits) {
    const auto mainId = std::this_thread::get_id();
    std::vector<std::string> order;  // touched by both threads, only through the hand-over
    BodyThread thread(dispatcher, [&](BodyThread& self) {
        order.push_back("worker before");
        self.Synchronize([&] {
            EXPECT_EQ(std::this_thread::get_id(), mainId);
            order.push_back("main");
        });
        order.push_back("worker after");
    });
    thread.Resume();
    // WaitFor on the main thread serves the call the thread is blocked in.
    thread.WaitFor();
    EXPECT_EQ(order, (std::vector<std::string>{"worker before", "main", "worker after"}));
}

TEST_F(ThreadTest, ExceptionOfASynchronizedRoutineReachesTheWorker) {
    std::string caught;
    BodyThread thread(dispatcher, [&](BodyThread& self) {
        try {
            self.Synchronize([] { throw std::runtime_error("отказ"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        self.Synchronize([] { throw std::logic_error("escapes"); });
    });
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(caught, "отказ");
    EXPECT_EQ(thread.FatalError(), "escapes");
}

TEST_F(ThreadTest, TerminateIsAFlagTheBodyTests) {
    Event running;
    BodyThread thread(dispatcher, [&](BodyThread& self) {
        running.Signal();
        while (!self.Terminated()) std::this_thread::yield();
        self.SetReturnValue(3);
    });
    thread.Resume();
    ASSERT_TRUE(running.Wait(kGenerousMs));
    EXPECT_FALSE(thread.Terminated());
    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 3);
}

TEST_F(ThreadTest, DestroyingARunningThreadTerminatesAndWaits) {
    std::atomic<bool> ended{false};
    {
        BodyThread thread(dispatcher, [&](BodyThread& self) {
            while (!self.Terminated()) self.Synchronize([] {});
            ended = true;
        });
        thread.Resume();
    }
    EXPECT_TRUE(ended.load());
}

TEST_F(ThreadTest, PriorityIsBestEffort) {
    BodyThread thread(dispatcher, [](BodyThread& self) { self.SetReturnValue(1); });
    thread.SetPriority(ThreadPriority::Highest);
    thread.Resume();
    EXPECT_EQ(thread.WaitFor(), 1);
    EXPECT_EQ(thread.FatalError(), "");
}

class EventLoopTest : public ::testing::Test {
protected:
    EventLoopDispatcher dispatcher;
};

TEST_F(EventLoopTest, WaitServingReturnsWhenTheEventComesOrTheTimeIsUp) {
    Event event;
    EXPECT_FALSE(dispatcher.WaitServing(event, 20));
    int served = 0;
    std::thread worker([&] {
        dispatcher.Synchronize([&] { ++served; });
        event.Signal();
    });
    EXPECT_TRUE(dispatcher.WaitServing(event, kGenerousMs));
    worker.join();
    EXPECT_EQ(served, 1);
}

TEST_F(EventLoopTest, ServeUntilChecksAfterEachRoutineAndOnWake) {
    int served = 0;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) dispatcher.Synchronize([&] { ++served; });
    });
    EXPECT_TRUE(dispatcher.ServeUntil([&] { return served == 3; }, kGenerousMs));
    worker.join();

    std::atomic<bool> answered{false};
    std::thread answerer([&] {
        answered = true;
        dispatcher.WakeWaiter();
    });
    EXPECT_TRUE(dispatcher.ServeUntil([&] { return answered.load(); }, kGenerousMs));
    answerer.join();
    EXPECT_FALSE(dispatcher.ServeUntil([] { return false; }, 20));
}

TEST_F(EventLoopTest, ARoutineMayServeWhileItWaits) {
    // A prompt shown from inside one worker's call keeps the other worker going.
    Event secondDone;
    std::vector<std::string> order;
    std::thread second;
    std::thread first([&] {
        dispatcher.Synchronize([&] {
            order.push_back("prompt shown");
            second = std::thread([&] {
                dispatcher.Synchronize([&] { order.push_back("second served"); });
                secondDone.Signal();
            });
            EXPECT_TRUE(dispatcher.WaitServing(secondDone, kGenerousMs));
            order.push_back("prompt answered");
        });
    });
    EXPECT_TRUE(dispatcher.ServeUntil([&] { return order.size() == 3; }, kGenerousMs));
    first.join();
    second.join();
    EXPECT_EQ(order, (std::vector<std::string>{"prompt shown", "second served", "prompt answered"}));
}

// Each worker is woken for its own call and only once it has run, however
// many wait at the same time (a transfer thread and a supervisor per port).
TEST_F(EventLoopTest, ManyWorkersEachReturnAfterTheirOwnCall) {
    constexpr int kWorkers = 8;
    constexpr int kCalls = 200;
    std::vector<int> served(kWorkers, 0);  // main thread only
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kCalls; ++i) {
                int seen = -1;
                dispatcher.Synchronize([&] { seen = ++served[static_cast<std::size_t>(w)]; });
                EXPECT_EQ(seen, i + 1);
            }
            ++finished;
            dispatcher.WakeWaiter();
        });
    }
    EXPECT_TRUE(dispatcher.ServeUntil([&] { return finished.load() == kWorkers; }, kGenerousMs));
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(served, std::vector<int>(kWorkers, kCalls));
}

// A worker may end the moment its call has returned, while the main thread
// is still waking it, as every run's transfer thread does; again and again,
// since what goes wrong at a thread's end goes wrong only now and then.
TEST_F(EventLoopTest, WorkersEndingRightAfterTheirCall) {
    constexpr int kWorkers = 300;
    int served = 0;  // main thread only
    for (int w = 0; w < kWorkers; ++w) {
        std::thread worker([&] { dispatcher.Synchronize([&] { ++served; }); });
        ASSERT_TRUE(dispatcher.ServeUntil([&] { return served == w + 1; }, kGenerousMs));
        worker.join();
    }
}

TEST_F(EventLoopTest, SynchronizeOnTheMainThreadRunsAtOnce) {
    int ran = 0;
    dispatcher.Synchronize([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(dispatcher.ServePending(), 0);
}

}  // namespace
}  // namespace tkr::platform
