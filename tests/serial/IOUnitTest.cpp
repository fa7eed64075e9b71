// The transfer thread's loop, driven step by step through a scripted port.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "FakeSerialPort.h"
#include "threads/EventLoop.h"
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
        ASSERT_TRUE(Serve([&] { return port->DataWaiting(); }));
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
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 3 && port->DataWaiting(); }));
    EXPECT_EQ(port->ReadCounts(), (std::vector<std::size_t>{80, 80, 40}));
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t expected = std::min<std::size_t>(80 * (i + 1), 200);
        EXPECT_EQ(deliveries[i], Bytes(burst.begin(), burst.begin() + static_cast<std::ptrdiff_t>(expected)));
    }
}

// Every read that takes bytes is delivered at once, on top of what the
// handler left: a message that comes in pieces is seen whole on the delivery
// that brings its last piece.
TEST_F(IOUnitTest, EachReadIsDeliveredWithWhatTheHandlerLeft) {
    unit->OnReceive = [this](TIOUnit&, ByteSequence& buffer) {
        deliveries.push_back(buffer);
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(buffer.size() / 12 * 12));
    };
    StartAndWaitForFirstRead();
    port->Arrive(Counting(5));
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 1 && port->DataWaiting(); }));
    port->Arrive(Counting(10, 6));
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 2 && port->DataWaiting(); }));
    port->Arrive(Counting(9, 16));
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 3 && port->DataWaiting(); }));
    EXPECT_EQ(deliveries[0], Counting(5));
    EXPECT_EQ(deliveries[1], Counting(15));
    EXPECT_EQ(deliveries[2], Counting(12, 13));
}

TEST_F(IOUnitTest, ReadAtItsTimeLimitDeliversTheTailAgain) {
    RecordDeliveries(2);
    StartAndWaitForFirstRead();
    // An idle line before anything came: nothing to deliver.
    port->ExpireDataWait();
    ASSERT_TRUE(Serve([&] { return port->ReadCalls() >= 2 && port->DataWaiting(); }));
    EXPECT_TRUE(deliveries.empty());
    port->Arrive({1, 2, 3, 4, 5});
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 1 && port->DataWaiting(); }));
    EXPECT_EQ(deliveries[0], (Bytes{1, 2, 3, 4, 5}));
    port->ExpireDataWait();
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 2; }));
    EXPECT_EQ(deliveries[1], (Bytes{4, 5}));
}

TEST_F(IOUnitTest, WithoutAHandlerEveryByteIsKept) {
    StartAndWaitForFirstRead();
    port->Arrive(Counting(200));
    ASSERT_TRUE(Serve([&] { return port->ReadCounts().size() == 3 && port->DataWaiting(); }));
    // Assigned on the main thread, where deliveries run.
    RecordDeliveries();
    port->Arrive({0xEE});
    ASSERT_TRUE(Serve([&] { return deliveries.size() == 1; }));
    Bytes expected = Counting(200);
    expected.push_back(0xEE);
    EXPECT_EQ(deliveries[0], expected);
}

TEST_F(IOUnitTest, ReadThatFailsAfterTakingBytesKeepsThem) {
    RecordDeliveries();
    StartAndWaitForFirstRead();
    port->FailNextReadAfter(2);
    port->Arrive({1, 2, 3});
    ASSERT_TRUE(Serve([&] { return !deliveries.empty() && deliveries.back().size() == 3; }));
    EXPECT_EQ(deliveries.back(), (Bytes{1, 2, 3}));
}

TEST_F(IOUnitTest, StopOnASuspendedThreadEndsItBeforeAnyRead) {
    RecordDeliveries();
    unit->Stop();
    ASSERT_TRUE(dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitStopped);
    EXPECT_EQ(port->ReadCalls(), 0u);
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

TEST_F(IOUnitTest, DestructionStopsAThreadWaitingOnThePort) {
    StartAndWaitForFirstRead();
    unit.reset();
    EXPECT_FALSE(port->DataWaiting());
    EXPECT_TRUE(port->IsOpen());  // borrowed, not closed
}

TEST_F(IOUnitTest, EmptySendWritesNothing) {
    StartAndWaitForFirstRead();
    unit->Send({});
    port->ExpireDataWait();
    ASSERT_TRUE(Serve([&] { return port->ReadCalls() >= 3 && port->DataWaiting(); }));
    EXPECT_EQ(port->WriteCalls(), 0u);
    unit->Send({1, 2});
    ASSERT_TRUE(Serve([&] { return !port->Writes().empty(); }));
    EXPECT_EQ(port->Writes(), (std::vector<Bytes>{{1, 2}}));
}

TEST_F(IOUnitTest, ReplyIsWrittenBeforeTheNextRead) {
    unit->OnReceive = [this](TIOUnit& sender, ByteSequence& buffer) {
        buffer.clear();
        port->Note("delivered");
        sender.Send({7, 7});
    };
    StartAndWaitForFirstRead();
    port->Arrive({1});
    ASSERT_TRUE(Serve([&] { return !port->Writes().empty() && port->DataWaiting(); }));
    const auto calls = port->Calls();
    const auto delivered = std::find(calls.begin(), calls.end(), "delivered");
    ASSERT_NE(delivered, calls.end());
    ASSERT_NE(delivered + 1, calls.end());
    EXPECT_EQ(*(delivered + 1), "Write");
}

// Replies go out in order and once each, however the line takes them: all
// at once, a part at a time as it has room, or a part before it fails (those
// bytes are gone from the queue; the rest follows after the pause).
struct WriteCase {
    const char* name;
    std::size_t room;        // what the line takes before it is full; SIZE_MAX: all
    std::size_t failsAfter;  // the first write fails after taking this many; SIZE_MAX: none
};

class IOUnitWriteTest : public IOUnitTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IOUnitWriteTest, RepliesLeaveInOrderOnceEach) {
    port->SetWriteRoom(GetParam().room);
    if (GetParam().failsAfter != SIZE_MAX) port->FailNextWriteAfter(GetParam().failsAfter);
    int delivery = 0;
    unit->OnReceive = [&](TIOUnit& sender, ByteSequence& buffer) {
        buffer.clear();
        sender.Send(delivery++ == 0 ? Bytes{1, 2, 3} : Counting(1000, 4));
    };
    StartAndWaitForFirstRead();
    for (int i = 0; i < 4; ++i) {
        port->Arrive({0});
        ASSERT_TRUE(Serve([&] { return delivery == i + 1 && port->DataWaiting(); }));
    }
    Bytes expected{1, 2, 3};
    for (int i = 0; i < 3; ++i) {
        const Bytes next = Counting(1000, 4);
        expected.insert(expected.end(), next.begin(), next.end());
    }
    port->SetWriteRoom(SIZE_MAX);
    port->Wake();
    Bytes sent;
    ASSERT_TRUE(Serve([&] {
        sent.clear();
        for (const auto& write : port->Writes()) sent.insert(sent.end(), write.begin(), write.end());
        return sent.size() >= expected.size();
    }));
    EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IOUnitWriteTest,
                         ::testing::Values(WriteCase{"whole", SIZE_MAX, SIZE_MAX}, WriteCase{"partial", 2, SIZE_MAX},
                                           WriteCase{"failsAfterTakingSome", SIZE_MAX, 2}),
                         [](const auto& test) { return std::string(test.param.name); });

// The thread waits for room to write only while bytes are queued: a
// writable wait left on the empty queue would spin the loop.
TEST_F(IOUnitTest, WaitAsksForRoomOnlyWhileBytesAreQueued) {
    port->SetWriteRoom(2);
    StartAndWaitForFirstRead();
    unit->Send({1, 2, 3});
    ASSERT_TRUE(Serve([&] { return port->Writes().size() == 1 && port->DataWaiting(); }));
    EXPECT_EQ(port->DataWaitInterests().back(), platform::kReadable | platform::kWritable);
    port->SetWriteRoom(SIZE_MAX);
    ASSERT_TRUE(Serve([&] { return port->Writes().size() == 2 && port->DataWaiting(); }));
    EXPECT_EQ(port->Writes(), (std::vector<Bytes>{{1, 2}, {3}}));
    EXPECT_EQ(port->DataWaitInterests().back(), platform::kReadable);
}

TEST_F(IOUnitTest, ReadThatFailsAtOnceIsRetriedAfterAPause) {
    int pauses = 0;
    unit->Pause = [&](platform::Event& stop, int ms) {
        port->Note("Pause " + std::to_string(ms));
        // Enough rounds seen: stay here until the test ends.
        if (++pauses == 3) (void)stop.Wait(kGenerousMs);
    };
    port->FailReadsAtOnce();
    unit->Resume();
    const std::string pause = "Pause " + std::to_string(TIOUnit::kRetryPauseMs);
    ASSERT_TRUE(Serve([&] {
        const auto calls = port->Calls();
        return std::count(calls.begin(), calls.end(), pause) == 3;
    }));
    std::vector<std::string> reads;
    for (const auto& call : port->Calls()) {
        if (call != "Wait" && call != "Write") reads.push_back(call);
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"Read", pause, "Read", pause, "Read", pause}));
}

TEST_F(IOUnitTest, PortClosedUnderTheThreadEndsIt) {
    port->SetWriteRoom(0);
    unit->OnReceive = [](TIOUnit& sender, ByteSequence& buffer) {
        buffer.clear();
        sender.Send({9});
    };
    StartAndWaitForFirstRead();
    port->Arrive({1});
    ASSERT_TRUE(Serve([&] { return port->WriteCalls() >= 1 && port->DataWaiting(); }));
    port->Close();
    ASSERT_TRUE(dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitPortClosed);
    // At most the one call that found the port closed: no retries.
    EXPECT_LE(port->RefusedAfterClose(), 1u);
}

// A lost line ends the thread at once with the port's reason, told once, and
// nothing more is asked of the port; before, the read was retried forever.
class IOUnitLostLineTest : public IOUnitTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IOUnitLostLineTest, IsReportedOnceAndEndsTheThread) {
    const bool whileWaiting = GetParam();
    std::vector<std::string> reasons;
    unit->OnLineLost = [&](TIOUnit& sender, const platform::SysResult& reason) {
        EXPECT_EQ(&sender, unit.get());
        reasons.push_back(reason.Text());
    };
    if (whileWaiting) {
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
    EXPECT_EQ(port->CallsAfterLoss(), 1u);
    EXPECT_FALSE(port->DataWaiting());
}

INSTANTIATE_TEST_SUITE_P(When, IOUnitLostLineTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Waiting" : "Starting"; });

// A thread asked to stop ends with the stopped code whatever the port does
// meanwhile, and tells no news of the line. The stop's wake is held back, so
// the wait under way ends by what the port does, not by the stop.
class IOUnitAfterStopTest : public IOUnitTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(IOUnitAfterStopTest, EndsStopped) {
    int reports = 0;
    unit->OnLineLost = [&](TIOUnit&, const platform::SysResult&) { ++reports; };
    port->HoldDeadlines();
    StartAndWaitForFirstRead();
    port->HoldWakes();
    unit->Stop();
    if (std::string(GetParam()) == "lineLost") {
        port->LoseLine();
    } else {
        port->Close();
    }
    ASSERT_TRUE(dispatcher.WaitServing(unit->StoppedEvent(), kGenerousMs));
    EXPECT_EQ(unit->WaitFor(), TIOUnit::kExitStopped);
    EXPECT_EQ(reports, 0);
}

INSTANTIATE_TEST_SUITE_P(Then, IOUnitAfterStopTest, ::testing::Values("lineLost", "portClosed"),
                         [](const auto& test) { return std::string(test.param); });

}  // namespace
}  // namespace tkr
