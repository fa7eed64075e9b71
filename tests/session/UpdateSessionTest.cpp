// The update run over the real serial threads, with a pseudo-terminal for a
// cable and a few lines of device on its far end.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "threads/EventLoop.h"
#include "protocol/RunFakes.h"
#include "session/UpdateSession.h"

namespace tkr {
namespace {

using test::BskBuilder;
using test::CallLog;
using test::FakeWindow;
using test::TempDir;

constexpr int kTimeoutMs = 10000;

// The device's end of the line.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(::grantpt(master_), 0);
        EXPECT_EQ(::unlockpt(master_), 0);
        slave_ = ::ptsname(master_);
    }
    ~Pty() { CloseMaster(); }
    // The device goes away: the cable is pulled.
    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    const std::string& SlavePath() const { return slave_; }
    // Nobody holds the port any more.
    bool HungUp() const {
        pollfd p{master_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }

    // As a serial line is: a pseudo-terminal's first settings echo what the
    // device sends back to it.
    void MakeRaw() {
        const int slave = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios settings{};
        ASSERT_EQ(::tcgetattr(slave, &settings), 0);
        ::cfmakeraw(&settings);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &settings), 0);
        ::close(slave);
    }

    void Write(const ByteSequence& bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    // Reads exactly `count` bytes; fewer when the line stays quiet for `timeoutMs`.
    ByteSequence Read(std::size_t count, int timeoutMs = kTimeoutMs) {
        ByteSequence out(count);
        std::size_t got = 0;
        while (got < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) break;
            const ssize_t n = ::read(master_, out.data() + got, count - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

class UpdateSessionTest : public ::testing::Test {
protected:
    UpdateSessionTest() {
        file.WithPages(3, 6);
        file.WriteTo(dir / "u.bsk");
        window.FileNameText = (dir / "u.bsk").string();
        session.Run().SetOpenDialogFileName(window.FileNameText);
        window.SelectedPort = pty.SlavePath();
        window.Answers = {true};
    }

    bool PortClosed() { return session.Supervisor()->PortHandle() == nullptr; }
    bool Serve(const std::function<bool()>& done) { return dispatcher.ServeUntil(done, kTimeoutMs); }

    TempDir dir;
    BskBuilder file;
    Pty pty;
    CallLog log;
    FakeWindow window{log};
    platform::EventLoopDispatcher dispatcher;
    TUpdateSession session{window, dispatcher};
};

TEST_F(UpdateSessionTest, WholeUpdateOverAPseudoTerminal) {
    ASSERT_EQ(session.Run().ActionProgramExecute(), StartOutcome::Started);
    ASSERT_TRUE(Serve([&] { return window.PromptVisible; }));
    EXPECT_FALSE(window.PortListRed);

    std::thread device([&] {
        for (int page = 0; page < 3; ++page) {
            pty.Write(test::Stream({test::Request(page, 0x5)}));
            const ByteSequence reply = pty.Read(kPageReplyOverhead + 2 * 6);
            ParsedPageReply parsed;
            ASSERT_EQ(ParsePageReply(reply.data(), reply.size(), parsed), ReplyError::None) << "page " << page;
            EXPECT_EQ(parsed.PageWord, MakePageWord(static_cast<std::uint16_t>(page), 0x5));
            EXPECT_EQ(parsed.Header, file.Pages[page].Header);
            EXPECT_EQ(parsed.Words, file.Pages[page].Words);
            pty.Write(test::Stream({test::ProgressReport(page)}));
        }
    });
    const bool ended = Serve([&] { return session.Run().Outcome().Ended && PortClosed(); });
    device.join();

    ASSERT_TRUE(ended);
    EXPECT_EQ(session.Run().Outcome().Result, RunResult::Complete);
    EXPECT_EQ(session.Run().Outcome().PagesAnswered, 3u);
    ASSERT_FALSE(window.Infos.empty());
    EXPECT_EQ(window.Infos.back(), kCompleteRunText);
    EXPECT_FALSE(window.StopOnButton);
    EXPECT_FALSE(window.PromptVisible);
    EXPECT_EQ(session.Supervisor()->PortName(), "");
}

// Stop and Start clicked while a device message is being handled: the port
// reopens and a new transfer thread replaces the one whose delivery is still
// on the main thread's stack. Waiting for that thread there would never end.
TEST_F(UpdateSessionTest, RestartFromInsideADeliveryDoesNotWaitForItself) {
    ASSERT_EQ(session.Run().ActionProgramExecute(), StartOutcome::Started);
    ASSERT_TRUE(Serve([&] { return window.PromptVisible; }));

    window.Answers = {true};
    bool restarted = false;
    window.PendingEvents = [&] {
        session.Run().ExecuteStop();
        ASSERT_FALSE(window.PromptVisible);
        ASSERT_EQ(session.Run().ActionProgramExecute(), StartOutcome::Started);
        restarted = Serve([&] { return window.PromptVisible; });
    };
    pty.Write(test::Stream({test::ProgressReport(0)}));
    ASSERT_TRUE(Serve([&] { return restarted; }));

    // The new run answers the device.
    std::thread device([&] {
        pty.Write(test::Stream({test::Request(1)}));
        EXPECT_EQ(pty.Read(kPageReplyOverhead + 2 * 6).size(), kPageReplyOverhead + 2 * 6);
    });
    EXPECT_TRUE(Serve([&] { return session.Run().Outcome().PagesAnswered == 1; }));
    device.join();
}

// A pseudo-terminal keeps what the device sent while nobody held the port and
// hands it to the next opener. None of it belongs to this run: the first
// reply must answer the first request sent after the open.
class StaleBytesTest : public UpdateSessionTest, public ::testing::WithParamInterface<std::vector<DeviceMessage>> {};

TEST_P(StaleBytesTest, AreNotTakenForThisRunsTraffic) {
    pty.MakeRaw();
    pty.Write(test::Stream(GetParam()));
    ASSERT_EQ(session.Run().ActionProgramExecute(), StartOutcome::Started);
    ASSERT_TRUE(Serve([&] { return window.PromptVisible; }));

    ByteSequence reply;
    std::thread device([&] {
        pty.Write(test::Stream({test::Request(1, 0x5)}));
        reply = pty.Read(kPageReplyOverhead + 2 * 6);
    });
    EXPECT_TRUE(Serve([&] { return session.Run().Outcome().PagesAnswered == 1; }));
    device.join();
    ParsedPageReply parsed;
    ASSERT_EQ(ParsePageReply(reply.data(), reply.size(), parsed), ReplyError::None);
    EXPECT_EQ(parsed.PageWord & 0x0FFF, 1);
    EXPECT_FALSE(session.Run().Outcome().Ended);
    session.Run().ExecuteStop();
    EXPECT_EQ(session.Run().Outcome().Result, RunResult::Incomplete);
}

INSTANTIATE_TEST_SUITE_P(Waiting, StaleBytesTest,
                         ::testing::Values(std::vector<DeviceMessage>{test::ProgressReport(2)},
                                           std::vector<DeviceMessage>{test::Request(0, 0x5), test::Request(2, 0x5)}),
                         [](const auto& test) { return test.index == 0 ? "LastPagesProgress" : "TwoPageRequests"; });

TEST_F(UpdateSessionTest, LostLineEndsTheRunClosesThePortAndTurnsTheListRed) {
    ASSERT_EQ(session.Run().ActionProgramExecute(), StartOutcome::Started);
    ASSERT_TRUE(Serve([&] { return window.PromptVisible; }));
    std::thread device([&] {
        pty.Write(test::Stream({test::Request(0, 0x5)}));
        EXPECT_EQ(pty.Read(kPageReplyOverhead + 2 * 6).size(), kPageReplyOverhead + 2 * 6);
        pty.CloseMaster();
    });
    const bool ended = Serve([&] { return session.Run().Outcome().Ended && PortClosed(); });
    device.join();

    ASSERT_TRUE(ended);
    const RunOutcome& outcome = session.Run().Outcome();
    EXPECT_EQ(outcome.Result, RunResult::Incomplete);
    ASSERT_TRUE(outcome.LineError);
    EXPECT_FALSE(outcome.LineError->empty());
    EXPECT_EQ(window.Infos, (std::vector<std::string>{kIncompleteRunText}));
    EXPECT_TRUE(window.PortListRed);
    EXPECT_FALSE(window.StopOnButton);
    EXPECT_EQ(session.Supervisor()->PortName(), "");
}

// A real message box keeps serving the workers' calls until the engineer
// presses OK; this one is read for kReadingMs. The fault it shows: after a
// device failure the supervisor closes the port from inside the failure box,
// and waiting there for the transfer thread, whose delivery is further up the
// stack, froze the window for the whole 10 s bound.
class ServingWindow final : public FakeWindow {
public:
    static constexpr int kReadingMs = 100;

    ServingWindow(CallLog& log, platform::EventLoopDispatcher& dispatcher) : FakeWindow(log), dispatcher_(dispatcher) {}

    void ShowInformation(const std::string& text) override {
        FakeWindow::ShowInformation(text);
        if (WhileShown) WhileShown(text);
        Read();
        Closed.push_back(std::chrono::steady_clock::now());
    }
    bool AskYesNo(Question kind, const std::string& text) override {
        const bool yes = FakeWindow::AskYesNo(kind, text);
        Read();
        return yes;
    }

    std::vector<std::chrono::steady_clock::time_point> Closed;  // when each information box was OK'd
    // Runs while an information box is open, as a log-off would.
    std::function<void(const std::string&)> WhileShown;

private:
    void Read() { dispatcher_.ServeUntil([] { return false; }, kReadingMs); }

    platform::EventLoopDispatcher& dispatcher_;
};

TEST(UpdateSessionServing, DeviceFailureEndsWithoutWaitingForTheDeliveringThread) {
    TempDir dir;
    BskBuilder file;
    file.WithPages(3, 6);
    file.WriteTo(dir / "u.bsk");
    Pty pty;
    CallLog log;
    platform::EventLoopDispatcher dispatcher;
    ServingWindow window(log, dispatcher);
    window.FileNameText = (dir / "u.bsk").string();
    window.SelectedPort = pty.SlavePath();
    window.Answers = {true};
    TUpdateSession session(window, dispatcher);
    session.Run().SetOpenDialogFileName(window.FileNameText);

    ASSERT_EQ(session.Run().ActionProgramExecute(), StartOutcome::Started);
    ASSERT_TRUE(dispatcher.ServeUntil([&] { return window.PromptVisible; }, kTimeoutMs));
    pty.Write(test::Stream({test::FailureReport()}));
    const auto failed = std::chrono::steady_clock::now();
    ASSERT_TRUE(dispatcher.ServeUntil([&] { return window.Closed.size() == 3 &&
                                                   session.Supervisor()->PortHandle() == nullptr; },
                                      kTimeoutMs));
    EXPECT_EQ(window.Infos, (std::vector<std::string>{kIncompleteRunText, kDeviceFailureText, kIncompleteRunText}));
    // Three boxes read for 100 ms each; the old wait alone took 10 s.
    EXPECT_LT(window.Closed.back() - failed, std::chrono::seconds(3));
    session.Shutdown();
}

// The session ends (a log-off, say) while the complete-run box is open inside
// the transfer thread's delivery. That thread cannot stop before the box
// returns, so waiting for it there, bounded or not, only holds up the end;
// the port must still be closed with DTR dropped at once.
TEST(UpdateSessionServing, ShutdownFromInsideADeliveryEndsWithoutWaitingForIt) {
    TempDir dir;
    BskBuilder file;
    file.WithPages(1, 6);
    file.WriteTo(dir / "u.bsk");
    Pty pty;
    pty.MakeRaw();
    CallLog log;
    platform::EventLoopDispatcher dispatcher;
    ServingWindow window(log, dispatcher);
    window.FileNameText = (dir / "u.bsk").string();
    window.SelectedPort = pty.SlavePath();
    window.Answers = {true};
    auto session = std::make_unique<TUpdateSession>(window, dispatcher);
    session->Run().SetOpenDialogFileName(window.FileNameText);
    std::optional<std::chrono::steady_clock::duration> shutdownTook;
    window.WhileShown = [&](const std::string& text) {
        if (text != kCompleteRunText || shutdownTook) return;
        const auto started = std::chrono::steady_clock::now();
        session->Shutdown();
        shutdownTook = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(session->Supervisor(), nullptr);
        EXPECT_TRUE(pty.HungUp());
    };

    ASSERT_EQ(session->Run().ActionProgramExecute(), StartOutcome::Started);
    ASSERT_TRUE(dispatcher.ServeUntil([&] { return window.PromptVisible; }, kTimeoutMs));
    std::thread device([&] {
        pty.Write(test::Stream({test::Request(0)}));
        EXPECT_EQ(pty.Read(kPageReplyOverhead + 2 * 6).size(), kPageReplyOverhead + 2 * 6);
        pty.Write(test::Stream({test::ProgressReport(0)}));
    });
    const bool ended = dispatcher.ServeUntil([&] { return shutdownTook.has_value() && !window.Closed.empty(); }, kTimeoutMs);
    device.join();
    ASSERT_TRUE(ended);

    EXPECT_LT(*shutdownTook, std::chrono::milliseconds(kShutdownWaitMs));
    // Once the box has returned, the thread has stopped and goes with the session.
    session.reset();
}

TEST_F(UpdateSessionTest, PortThatCannotOpenTurnsTheListRedUntilStop) {
    window.SelectedPort = (dir / "no-such-tty").string();
    ASSERT_EQ(session.Run().ActionProgramExecute(), StartOutcome::Started);
    ASSERT_TRUE(Serve([&] { return window.PortListRed; }));
    EXPECT_FALSE(session.Supervisor()->LastOpenError().Ok());

    session.Run().ExecuteStop();
    EXPECT_EQ(window.Infos, (std::vector<std::string>{kIncompleteRunText}));
    EXPECT_FALSE(window.StopOnButton);
    EXPECT_TRUE(window.PortListRed);
    EXPECT_EQ(session.Run().Transfer(), nullptr);
}

TEST_F(UpdateSessionTest, ShutdownWhileWaitingForTheDeviceClosesThePort) {
    ASSERT_EQ(session.Run().ActionProgramExecute(), StartOutcome::Started);
    ASSERT_TRUE(Serve([&] { return window.PromptVisible; }));

    session.Shutdown();
    EXPECT_EQ(session.Supervisor(), nullptr);
    EXPECT_EQ(session.Run().Transfer(), nullptr);
    // The far end sees the line hang up once nobody holds the port.
    EXPECT_TRUE(pty.Read(1, 2000).empty());
}

}  // namespace
}  // namespace tkr
