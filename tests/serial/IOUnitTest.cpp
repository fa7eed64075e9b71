// The transfer thread's loop, driven step by step through a scripted port.

#include <gtest/gtest.h>

#include <ctime>
#include <numeric>

#include "FakeSerialPort.h"
#include "platform/EventLoop.h"
#include "serial/IOUnit.h"

namespace tkr {
namespace {

using test::Bytes;
using test::FakeSerialPort;

constexpr int kGenerousMs = 20000;

Bytes Counting(std::size_t count, std::uint8_t first = 1) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

double ProcessCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

class IOUnitTest : public ::testing::Test {
protected:
    IOUnitTest() : port(std::make_shared<FakeSerialPort>("COM1", log, [this] { dispatcher.WakeWaiter(); })) {
        unit = std::make_unique<TIOUnit>(true, port, dispatcher);
    }

    void TearDown() override {
        if (!unit) return;
        unit->Stop();
        unit->WaitFor();
    }

    // Deliveries keep everything in the buffer unless told otherwise.
    void RecordDeliveries(std::size_t keepTail = SIZE_MAX) {
        unit->OnReceive = [this, keepTail](TIOUnit& sender, ByteSequence& buffer) {
            EXPECT_EQ(&sender, unit.get());
            deliveries.push_back(buffer);
            if (buffer.size() > keepTail) buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(keepTail));
        };
    }

    bool Serve(const std::function<bool()>& done) { return dispatcher.ServeUntil(done, kGenerousMs); }

    void StartAndWaitForFirstRead() {
        unit->Resume();
        ASSERT_TRUE(Serve([&] { return port->ReadPending(); }));
    }

    platform::EventLoopDispatcher dispatcher;
    test::CallLog log;
    std::shared_ptr<FakeSerialPort> port;
    std::vector<Bytes> deliveries;  // main thread only
    std::unique_ptr<TIOUnit> unit;
};

TEST_F(IOUnitTest, BurstIsTakenInReadsOfAtMost80EachFollowedByADelivery) {
    RecordDeliveries();
    StartAndWaitForFirstRead();
    const Bytes burst = Counting(200);
    port->Arrive(burst);
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 3 && port->ReadPending(); }));
    EXPECT_EQ(port->ReadCounts(), (std::vector<std::uint32_t>{80, 80, 40}));
    // No message size: every read completes with the first bytes.
    EXPECT_EQ(port->ReadTermsSeen().front().least, 1u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t expected = std::min<std::size_t>(80 * (i + 1), 200);
        EXPECT_EQ(deliveries[i], Bytes(burst.begin(), burst.begin() + static_cast<std::ptrdiff_t>(expected)));
    }
}

// A receiver of whole 12-byte messages is woken once per message, however
// the bytes trickle in; a partial message it leaves shortens the next read.
TEST_F(IOUnitTest, ReadsWaitForTheRestOfAMessage) {
    unit->SetMessageSize(12);
    unit->OnReceive = [this](TIOUnit&, ByteSequence& buffer) {
        deliveries.push_back(buffer);
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(buffer.size() / 12 * 12));
    };
    StartAndWaitForFirstRead();
    port->Arrive(Counting(5));
    port->Arrive(Counting(10, 6));
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 1 && port->ReadPending(); }));
    port->Arrive(Counting(9, 16));
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 2 && port->ReadPending(); }));
    EXPECT_EQ(deliveries[0], Counting(15));
    EXPECT_EQ(deliveries[1], Counting(12, 13));
    std::vector<std::size_t> leasts;
    for (const auto& terms : port->ReadTermsSeen()) {
        leasts.push_back(terms.least);
        EXPECT_EQ(terms.limit, TIOUnit::kReadLimit);
    }
    EXPECT_EQ(leasts, (std::vector<std::size_t>{12, 9, 12}));
}

TEST_F(IOUnitTest, EmptyCompletionStillDeliversTheTailLeftLastTime) {
    RecordDeliveries(2);
    StartAndWaitForFirstRead();
    port->Arrive({1, 2, 3, 4, 5});
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 1 && port->ReadPending(); }));
    port->EndPendingRead();
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 2; }));
    EXPECT_EQ(deliveries[1], (Bytes{4, 5}));
}

TEST_F(IOUnitTest, WithoutAHandlerEveryByteIsKept) {
    StartAndWaitForFirstRead();
    port->Arrive(Counting(200));
    ASSERT_TRUE(Serve([&] { return port->ReadCounts().size() == 3 && port->ReadPending(); }));
    // Assigned on the main thread, where deliveries run.
    RecordDeliveries();
    port->Arrive({0xEE});
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 1; }));
    Bytes expected = Counting(200);
    expected.push_back(0xEE);
    EXPECT_EQ(deliveries[0], expected);
}

TEST_F(IOUnitTest, StopOnASuspendedThreadEndsItBeforeAnyRead) {
    RecordDeliveries();
    unit->Stop();
    ASSERT_TRUE(dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitStopped);
    EXPECT_EQ(port->ReadsStarted(), 0u);
    EXPECT_TRUE(deliveries.empty());

    unit->Stop();  // changes nothing
    EXPECT_TRUE(unit->StoppedEvent().Wait(0));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitStopped);
}

TEST_F(IOUnitTest, StopFromInsideTheHandlerEndsTheThread) {
    unit->OnReceive = [](TIOUnit& sender, ByteSequence& buffer) {
        buffer.clear();
        sender.Stop();
    };
    StartAndWaitForFirstRead();
    port->Arrive({1});
    ASSERT_TRUE(dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitStopped);
}

TEST_F(IOUnitTest, DestructionStopsARunningThreadAndWithdrawsItsRead) {
    StartAndWaitForFirstRead();
    // The terminate flag is no request: the thread waits on.
    unit->Terminate();
    EXPECT_FALSE(unit->StoppedEvent().Wait(100));
    EXPECT_TRUE(port->ReadPending());
    unit.reset();
    // The port no longer holds the destroyed object's buffer and event.
    EXPECT_FALSE(port->ReadPending());
}

TEST_F(IOUnitTest, EmptySendStartsNoWrite) {
    StartAndWaitForFirstRead();
    unit->Send({});
    port->EndPendingRead();
    ASSERT_TRUE(Serve([&] { return port->ReadsStarted() == 2 && port->ReadPending(); }));
    unit->Send({1, 2});
    ASSERT_TRUE(Serve([&] { return port->WritePending(); }));
    EXPECT_EQ(port->Writes(), (std::vector<Bytes>{{1, 2}}));
}

struct WriteCase {
    const char* name;
    std::uint32_t reported;  // what the port says the first write moved
    Bytes secondWrite;       // what the thread writes next
};

class IOUnitWriteTest : public IOUnitTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IOUnitWriteTest, QueueGrowsWhileAWriteIsOutstandingWithoutDisturbingIt) {
    // Replies are queued from inside deliveries.
    int delivery = 0;
    unit->OnReceive = [&](TIOUnit& sender, ByteSequence& buffer) {
        buffer.clear();
        // Big enough to move the queue's storage if the write used it.
        sender.Send(delivery++ == 0 ? Bytes{1, 2, 3} : Counting(1000, 4));
    };
    StartAndWaitForFirstRead();
    port->Arrive({0});
    ASSERT_TRUE(Serve([&] { return port->WritePending() && port->ReadPending(); }));
    for (int i = 0; i < 3; ++i) {
        port->Arrive({0});
        ASSERT_TRUE(Serve([&] { return delivery == i + 2 && port->ReadPending(); }));
    }
    EXPECT_EQ(port->Writes().size(), 1u);
    EXPECT_EQ(port->OverlappingWrites(), 0u);

    port->CompleteWrite(GetParam().reported);
    ASSERT_TRUE(Serve([&] { return port->Writes().size() == 2; }));
    EXPECT_FALSE(port->WriteDisturbed());
    const Bytes second = port->Writes()[1];
    const Bytes& expected = GetParam().secondWrite;
    ASSERT_GE(second.size(), expected.size());
    EXPECT_EQ(Bytes(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    EXPECT_EQ(second.size(), expected.size() + 3000 - 1000);  // the later replies follow once each
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IOUnitWriteTest,
    ::testing::Values(WriteCase{"whole", 3, Counting(1000, 4)},
                      WriteCase{"partial", 2, [] {
                                    Bytes rest{3};
                                    const Bytes next = Counting(1000, 4);
                                    rest.insert(rest.end(), next.begin(), next.end());
                                    return rest;
                                }()},
                      // More than the write itself: the queue loses only that write.
                      WriteCase{"overreported", 50, Counting(1000, 4)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(IOUnitTest, DrainedQueueLeavesTheThreadIdle) {
    port->CompleteWritesAtOnce();
    StartAndWaitForFirstRead();
    unit->Send({1, 2, 3});
    ASSERT_TRUE(Serve([&] { return port->Writes().size() == 1; }));
    // A write kick left signalled would spin the loop on the empty queue.
    platform::Event never;
    const double before = ProcessCpuMs();
    dispatcher.WaitServing(never, 300);
    EXPECT_LT(ProcessCpuMs() - before, 100.0);
}

TEST_F(IOUnitTest, ReadThatFailsAtOnceIsRetriedAfterAPause) {
    port->FailReadsAtOnce();
    unit->Resume();
    ASSERT_TRUE(Serve([&] { return port->ReadsStarted() >= 4; }));
    const auto starts = port->ReadStarts();
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(TIOUnit::kRetryPauseMs - 5)) << i;
    }
}

TEST_F(IOUnitTest, PortClosedUnderTheThreadEndsIt) {
    unit->OnReceive = [](TIOUnit& sender, ByteSequence& buffer) {
        buffer.clear();
        sender.Send({9});
    };
    StartAndWaitForFirstRead();
    port->Arrive({1});
    ASSERT_TRUE(Serve([&] { return port->WritePending() && port->ReadPending(); }));
    port->Close();
    ASSERT_TRUE(dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitPortClosed);
    EXPECT_EQ(port->RefusedAfterClose(), 0u);
}

// A lost line ends the thread at once with the port's reason, told once, and
// nothing more is asked of the port; before, the read was retried forever.
class IOUnitLostLineTest : public IOUnitTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IOUnitLostLineTest, IsReportedOnceAndEndsTheThread) {
    const bool whileReadPending = GetParam();
    std::vector<std::string> reasons;
    unit->OnLineLost = [&](TIOUnit& sender, const platform::SysResult& reason) {
        EXPECT_EQ(&sender, unit.get());
        reasons.push_back(reason.Text());
    };
    if (whileReadPending) {
        StartAndWaitForFirstRead();
        port->LoseLine();
    } else {
        port->LoseLine();
        unit->Resume();
    }
    ASSERT_TRUE(dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitLineLost);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_FALSE(reasons[0].empty());
    EXPECT_EQ(port->ReadsStarted(), 1u);
    EXPECT_FALSE(port->ReadPending());
}

INSTANTIATE_TEST_SUITE_P(When, IOUnitLostLineTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "ReadPending" : "ReadStarting"; });

TEST_F(IOUnitTest, LineLostAfterAStopIsNoNews) {
    int reports = 0;
    unit->OnLineLost = [&](TIOUnit&, const platform::SysResult&) { ++reports; };
    StartAndWaitForFirstRead();
    unit->Stop();
    port->LoseLine();
    ASSERT_TRUE(dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitStopped);
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace tkr
