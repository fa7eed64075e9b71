// The port supervisor's loop against scripted ports.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "FakeSerialPort.h"
#include "threads/EventLoop.h"
#include "serial/COMConnector.h"
#include "serial/IOUnit.h"

namespace tkr {
namespace {

using test::FakeSerialPort;

constexpr int kGenerousMs = 20000;

// The event loop, counting the supervisor's routines it has run.
class CountingDispatcher final : public platform::MainThreadDispatcher {
public:
    explicit CountingDispatcher(platform::EventLoopDispatcher& loop) : loop_(loop) {}

    int Served() const { return served_; }  // main thread

    void Synchronize(const std::function<void()>& routine) override {
        loop_.Synchronize([&] {
            routine();
            ++served_;
        });
    }
    bool WaitServing(platform::Event& event, int timeoutMs) override { return loop_.WaitServing(event, timeoutMs); }
    void ServeUntil(const std::function<bool()>& done) override { loop_.ServeUntil(done); }
    void WakeWaiter() override { loop_.WakeWaiter(); }

private:
    platform::EventLoopDispatcher& loop_;
    int served_ = 0;
};

std::string PauseEntry(int ms) { return "pause " + std::to_string(ms); }

class ComConnectorTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!connector) return;
        connector->OnPortClosed = nullptr;
        connector->SetPortName("");
        connector->Stop();
        connector->WaitFor();
    }

    // Ports are configured by `configure` with their number of opening (0, 1, ...).
    void Start() {
        connector = std::make_unique<TComConnector>(
            true, counting, [this](const std::string& name, platform::SysResult& error) -> PortRef {
                log.Add("open " + name);
                attempts.push_back(test::Clock::now());
                if (busyAttempts != 0) {
                    if (busyAttempts > 0) --busyAttempts;
                    error = platform::SysResult::Failure(EBUSY, std::strerror(EBUSY));
                    return nullptr;
                }
                auto port = std::make_shared<FakeSerialPort>(name, log, [this] { dispatcher.WakeWaiter(); });
                if (configure) configure(*port, ports.size());
                ports.push_back(port);
                return port;
            });
        for (auto [slot, name] : {std::pair{&connector->OnPortOpened, "OnPortOpened"}, {&connector->OnOpenFailed, "OnOpenFailed"},
                                  {&connector->OnPortClosed, "OnPortClosed"}, {&connector->OnDsrOn, "OnDsrOn"},
                                  {&connector->OnDsrOff, "OnDsrOff"}}) {
            *slot = [this, name = std::string(name)](TComConnector& sender) {
                EXPECT_EQ(&sender, connector.get());
                log.Add(name);
            };
        }
        if (pause) connector->Pause = pause;
        connector->Resume();
    }

    // A pause that is logged and returns at once, until the `blockAt`th
    // (0: none), which lasts until the thread is stopped.
    void LogPauses(int blockAt = 0) {
        pause = [this, blockAt](platform::Event& stop, int ms) {
            log.Add(PauseEntry(ms));
        dispatcher.WakeWaiter();
            if (++pauses == blockAt) (void)stop.Wait(kGenerousMs);
        };
    }

    bool Serve(const std::function<bool()>& done) { return dispatcher.ServeUntil(done, kGenerousMs); }

    bool ServeUntilLogged(const std::string& entry, std::size_t times = 1) {
        return Serve([&] { return log.Count(entry) >= times; });
    }

    // Open `name` and wait until the DSR watch is armed on it.
    void OpenAndSettle(const std::string& name) {
        connector->SetPortName(name);
        ASSERT_TRUE(Serve([&] { return !ports.empty() && ports.back()->Name() == name && ports.back()->LineWaiting(); }));
    }

    platform::EventLoopDispatcher dispatcher;
    CountingDispatcher counting{dispatcher};
    test::CallLog log;
    RetryPause pause;  // the supervisor's own unless set before Start
    int pauses = 0;    // the supervisor thread's
    platform::Event resume;  // ends a pause that waits for it
    int busyAttempts = 0;  // negative: always busy
    std::function<void(FakeSerialPort&, std::size_t)> configure;
    std::vector<std::shared_ptr<FakeSerialPort>> ports;  // main thread only
    std::vector<test::Clock::time_point> attempts;       // main thread only
    std::unique_ptr<TComConnector> connector;
};

TEST_F(ComConnectorTest, OpensAndConfiguresTheNamedPort) {
    Start();
    OpenAndSettle("COM1");
    // Configured before the window hears of it, in whatever order; DSR as
    // the open found it is told after.
    const auto entries = log.Entries();
    const auto opened = std::find(entries.begin(), entries.end(), "OnPortOpened");
    ASSERT_NE(opened, entries.end());
    const std::vector<std::string> configured(entries.begin(), opened);
    for (const auto* step : {"open COM1", "SetLine", "DiscardQueued", "SetDtr(1)"}) {
        EXPECT_EQ(std::count(configured.begin(), configured.end(), step), 1) << step;
    }
    EXPECT_EQ(configured.front(), "open COM1");
    EXPECT_EQ(entries.back(), "OnDsrOn");
    const auto line = ports[0]->Line();
    EXPECT_EQ(line.baudRate, 115200u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, platform::Parity::None);
    EXPECT_EQ(line.stopBits, 2);
    EXPECT_FALSE(line.rtsRaised);
    EXPECT_EQ(connector->PortHandle(), ports[0]);
    EXPECT_EQ(connector->PortName(), "COM1");
}

TEST_F(ComConnectorTest, SameNameDoesNothingAndDsrChangesAreReported) {
    Start();
    OpenAndSettle("COM1");
    connector->SetPortName("COM1");
    ports[0]->SetDsr(true);
    ASSERT_TRUE(Serve([&] { return log.Count("OnDsrOn") == 2 && ports[0]->LineWaiting(); }));
    EXPECT_TRUE(connector->DsrActive());
    ports[0]->SetDsr(false);
    ASSERT_TRUE(ServeUntilLogged("OnDsrOff"));
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_EQ(log.Count("Close"), 0u);
}

TEST_F(ComConnectorTest, EmptyThenTheSameNameInOneStepReopensOnce) {
    Start();
    OpenAndSettle("COM1");
    connector->SetPortName("");
    connector->SetPortName("COM1");
    ASSERT_TRUE(Serve([&] { return ports.size() == 2 && ports[1]->LineWaiting(); })) << ::testing::PrintToString(log.Entries());
    EXPECT_EQ(log.From("SetDtr(0)"), (std::vector<std::string>{"SetDtr(0)", "Close", "OnPortClosed", "open COM1", "SetLine", "DiscardQueued", "SetDtr(1)",
                                                               "OnPortOpened", "ReadDsr", "OnDsrOn"}));
    ports[1]->SetDsr(true);
    ASSERT_TRUE(ServeUntilLogged("OnDsrOn", 3));
    EXPECT_EQ(attempts.size(), 2u);
}

TEST_F(ComConnectorTest, NameChangeWithDsrActiveClosesInOrderThenOpensTheNewPort) {
    configure = [](FakeSerialPort& port, std::size_t) { port.SetDsr(true); };
    Start();
    OpenAndSettle("COM1");
    // Active from the start: reported once by the open, not again by the check.
    EXPECT_EQ(log.Count("OnDsrOn"), 1u);
    EXPECT_TRUE(connector->DsrActive());
    connector->SetPortName("COM2");
    ASSERT_TRUE(Serve([&] { return ports.size() == 2 && ports[1]->LineWaiting(); }));
    EXPECT_EQ(log.From("SetDtr(0)"), (std::vector<std::string>{"SetDtr(0)", "OnDsrOff", "Close", "OnPortClosed", "open COM2",
                                                               "SetLine", "DiscardQueued", "SetDtr(1)",
                                                               "OnPortOpened", "ReadDsr", "OnDsrOn"}));
}

TEST_F(ComConnectorTest, BusyPortIsRetriedEvery100MsUntilItFrees) {
    busyAttempts = 3;
    LogPauses();
    Start();
    std::vector<int> reasons;
    connector->OnOpenFailed = [&](TComConnector& sender) {
        log.Add("OnOpenFailed");
        reasons.push_back(sender.LastOpenError().Code());
    };
    connector->SetPortName("COM1");
    ASSERT_TRUE(ServeUntilLogged("OnPortOpened"));
    EXPECT_EQ(reasons, (std::vector<int>{EBUSY, EBUSY, EBUSY}));
    std::vector<std::string> attemptsAndPauses;
    for (const auto& entry : log.Entries()) {
        if (entry.starts_with("open") || entry.starts_with("pause")) attemptsAndPauses.push_back(entry);
    }
    const std::string paused = PauseEntry(TComConnector::kRetryPeriodMs);
    EXPECT_EQ(attemptsAndPauses,
              (std::vector<std::string>{"open COM1", paused, "open COM1", paused, "open COM1", paused, "open COM1"}));
    EXPECT_TRUE(connector->LastOpenError().Ok());
}

TEST_F(ComConnectorTest, StopWhileTryingEndsWithoutEventsAndTheStoppedExitCode) {
    busyAttempts = -1;
    Start();
    // The handler runs inside the attempt, that is while the thread is in a pass.
    connector->OnOpenFailed = [&](TComConnector& sender) {
        log.Add("OnOpenFailed");
        if (log.Count("OnOpenFailed") == 2) sender.Stop();
    };
    connector->SetPortName("COM1");
    EXPECT_EQ(connector->WaitFor(), TComConnector::kExitStopped);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"open COM1", "OnOpenFailed", "open COM1", "OnOpenFailed"}));
}

// Stop given while the thread is inside a pass (its handlers run in its
// synchronous calls) is obeyed at the next wait like any other: the port is
// closed in order and the exit code is the stopped one. Before, the flag set
// ahead of the event could end the loop without either.
class ComConnectorStopInPassTest : public ComConnectorTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ComConnectorStopInPassTest, IsObeyedWithTheStoppedExitCode) {
    const std::string from = GetParam();
    configure = [](FakeSerialPort& port, std::size_t) { port.SetDsr(true); };
    Start();
    auto& slot = from == "OnPortOpened" ? connector->OnPortOpened : connector->OnDsrOn;
    slot = [&, from](TComConnector& sender) {
        log.Add(from);
        sender.Stop();
    };
    connector->SetPortName("COM1");
    EXPECT_EQ(connector->WaitFor(), TComConnector::kExitStopped);
    EXPECT_EQ(log.From("SetDtr(0)"), (std::vector<std::string>{"SetDtr(0)", "OnDsrOff", "Close", "OnPortClosed"}));
    EXPECT_EQ(connector->PortHandle(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Handlers, ComConnectorStopInPassTest, ::testing::Values("OnPortOpened", "OnDsrOn"),
                         [](const auto& test) { return std::string(test.param); });

TEST_F(ComConnectorTest, StopWhileOpenWithDsrActiveDropsDtrAndReportsInOrder) {
    configure = [](FakeSerialPort& port, std::size_t) { port.SetDsr(true); };
    Start();
    OpenAndSettle("COM1");
    connector->Stop();
    EXPECT_EQ(connector->WaitFor(), TComConnector::kExitStopped);
    EXPECT_EQ(log.From("SetDtr(0)"), (std::vector<std::string>{"SetDtr(0)", "OnDsrOff", "Close", "OnPortClosed"}));
    EXPECT_EQ(connector->PortHandle(), nullptr);
}

class ComConnectorStepTest : public ComConnectorTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ComConnectorStepTest, FailingStepAbortsTheAttemptAndTheNextOneOpens) {
    const std::string step = GetParam();
    configure = [step](FakeSerialPort& port, std::size_t opening) {
        if (opening == 0) port.FailStep(step);
    };
    Start();
    connector->SetPortName("COM1");
    ASSERT_TRUE(Serve([&] { return log.Count("OnDsrOn") == 1; }));
    const auto entries = log.Entries();
    const auto failed = std::find(entries.begin(), entries.end(), "OnOpenFailed");
    ASSERT_NE(failed, entries.end());
    const std::vector<std::string> firstAttempt(entries.begin(), failed);
    // The attempt ends at the failing step: the port is closed without
    // dropping DTR and without a closed report.
    EXPECT_EQ(firstAttempt.back(), "Close");
    EXPECT_EQ(firstAttempt[firstAttempt.size() - 2], step);
    EXPECT_EQ(std::count(firstAttempt.begin(), firstAttempt.end(), "OnPortOpened"), step == "ReadDsr" ? 1 : 0);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "SetDtr(0)"), 0);
    EXPECT_EQ(log.Count("OnPortClosed"), 0u);
    EXPECT_FALSE(ports[0]->IsOpen());
    EXPECT_EQ(connector->LastOpenError().Code(), 0);  // the second attempt succeeded
    EXPECT_EQ(connector->PortHandle(), ports[1]);
}

INSTANTIATE_TEST_SUITE_P(Steps, ComConnectorStepTest, ::testing::ValuesIn(FakeSerialPort::kSteps),
                         [](const auto& test) {
                             std::string name = test.param;
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

TEST_F(ComConnectorTest, TransferThreadStartedBeforeAFailedOpenEndsWithThePort) {
    // The modem-status read comes after OnPortOpened; when it fails, the
    // handler has already started a transfer thread on the port.
    configure = [](FakeSerialPort& port, std::size_t opening) {
        if (opening == 0) port.FailStep("ReadDsr");
    };
    std::vector<std::unique_ptr<TIOUnit>> units;
    Start();
    connector->OnPortOpened = [&](TComConnector& sender) {
        log.Add("OnPortOpened");
        units.push_back(std::make_unique<TIOUnit>(true, sender.PortHandle(), dispatcher));
        units.back()->Resume();
    };
    connector->SetPortName("COM1");
    ASSERT_TRUE(ServeUntilLogged("OnPortOpened", 2));
    ASSERT_EQ(units.size(), 2u);
    ASSERT_TRUE(dispatcher.WaitServing(units[0]->StoppedEvent(), kGenerousMs));
    EXPECT_EQ(units[0]->WaitFor(), TIOUnit::kExitPortClosed);
    // At most the one request that found the port closed.
    EXPECT_LE(ports[0]->RefusedAfterClose(), 1u);
    EXPECT_EQ(log.Count("OnPortClosed"), 0u);
    // The thread on the second port runs on.
    EXPECT_FALSE(units[1]->StoppedEvent().IsSignalled());
    units[1]->Stop();
    EXPECT_TRUE(dispatcher.WaitServing(units[1]->StoppedEvent(), kGenerousMs));
}

TEST_F(ComConnectorTest, DsrIsWatchedOnlyWhileASlotWantsIt) {
    Start();
    connector->OnDsrOn = connector->OnDsrOff = nullptr;
    OpenAndSettle("COM1");
    ports[0]->SetDsr(true);
    // Woken by the change of name, not by DSR.
    connector->SetPortName("COM2");
    ASSERT_TRUE(Serve([&] { return ports.size() == 2 && ports[1]->LineWaiting(); }));
    for (const auto interest : ports[0]->LineWaitInterests()) EXPECT_EQ(interest, 0u);
    EXPECT_EQ(log.Count("ReadDsr"), 2u);  // once at each open
}

TEST_F(ComConnectorTest, EmptyNameNeverOpensNorFails) {
    busyAttempts = -1;
    pause = [this](platform::Event& stop, int ms) {
        log.Add(PauseEntry(ms));
        dispatcher.WakeWaiter();
        const std::array<platform::Event*, 2> ends{&stop, &resume};
        (void)platform::WaitForAny(ends, kGenerousMs);
        resume.Reset();
    };
    Start();
    connector->SetPortName("COM1");
    const std::string paused = PauseEntry(TComConnector::kRetryPeriodMs);
    ASSERT_TRUE(ServeUntilLogged(paused));
    // The attempt after this pause finds the name empty.
    connector->SetPortName("");
    const int served = counting.Served();
    resume.Signal();
    ASSERT_TRUE(Serve([&] { return counting.Served() == served + 1; }));
    // Anything the thread does after that attempt comes before the next name.
    connector->SetPortName("COM2");
    ASSERT_TRUE(ServeUntilLogged(paused, 2));
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"open COM1", "OnOpenFailed", paused, "open COM2", "OnOpenFailed", paused}));
}

TEST_F(ComConnectorTest, FailingDsrWatchIsArmedAgainAfterAPause) {
    configure = [](FakeSerialPort& port, std::size_t) { port.FailLineWaitsAtOnce(); };
    LogPauses(3);
    Start();
    connector->SetPortName("COM1");
    ASSERT_TRUE(ServeUntilLogged(PauseEntry(TComConnector::kWatchRetryPauseMs), 3));
    // One pause after each failed wait, and DSR read again after each.
    EXPECT_EQ(ports[0]->LineWaitStarts().size(), 3u);
    EXPECT_EQ(log.Count("ReadDsr"), 1u + 2u);
}

}  // namespace
}  // namespace tkr
