// tkr417-flash's streams as an engineer's terminal and a script's FIFO give
// them, against tkr417-devsim: lines typed ahead of a question, a terminal
// paused with Ctrl+S, a trace whose reader stops reading. In each the run
// goes as the engineer's answers and the device say: no answer comes from
// keys pressed before the question, no page request waits on an output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/FlashAndSimulator.h"
#include "cli/ProgressBoard.h"
#include "protocol/UpdateRun.h"
#include "support/BskBuilder.h"

namespace tkr::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kPages = 8;
constexpr int kFifoPages = 24;
constexpr int kFifoBytes = 4096;
constexpr char kStopOutput = 0x13;   // Ctrl+S
constexpr char kStartOutput = 0x11;  // Ctrl+Q

// The engineer's terminal: the tool has the slave, the test types on the
// master and reads what the tool shows there, all of it, as it comes.
class Terminal {
public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slave_ = name;
        reader_ = std::thread([this] { Read(); });
    }
    ~Terminal() {
        stop_ = true;
        reader_.join();
        ::close(master_);
    }

    const std::string& Slave() const { return slave_; }
    void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Waits until the screen holds `text` `count` times; false after `timeoutMs`.
    bool WaitFor(const std::string& text, int timeoutMs) {
        std::unique_lock lock(lock_);
        return grown_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return screen_.find(text) != std::string::npos; });
    }
    std::size_t Count(const std::string& text) {
        std::lock_guard lock(lock_);
        std::size_t seen = 0;
        for (auto at = screen_.find(text); at != std::string::npos; at = screen_.find(text, at + text.size())) ++seen;
        return seen;
    }
    std::string Screen() {
        std::lock_guard lock(lock_);
        return screen_;
    }

private:
    void Read() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;  // EIO while no one holds the slave
            std::lock_guard lock(lock_);
            screen_.append(buffer, static_cast<std::size_t>(n));
            grown_.notify_all();
        }
    }

    int master_ = -1;
    std::string slave_;
    std::mutex lock_;
    std::condition_variable grown_;
    std::string screen_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

class FlashStreams : public ::testing::Test {
protected:
    void WriteFile(int pages, int words) {
        BskBuilder file;
        file.WithPages(pages, words);  // hardware 2.300.7, software 1.10.2.11: the simulator's defaults
        file.WriteTo(updateFile);
    }
    void SetUp() override { WriteFile(kPages, 16); }

    std::unique_ptr<ChildProcess> StartSimulator(const Args& extra) {
        Simulator sim = test::StartSimulator(updateFile, extra);
        port = sim.Port;
        return std::move(sim.Process);
    }

    TempDir dir;
    const std::string updateFile = (dir / "update.bsk").string();
    std::string port;
};

// "y" typed three times at the confirmation must not answer the hardware
// question that comes next, nor "n" typed ahead refuse it: only what is
// typed once the question is on screen counts.
// Either answer ends this run as in the window: No with the check's failure,
// Yes with the check switched off for the next one.
struct TypeAheadCase {
    const char* name;
    const char* typedAtConfirmation;
    const char* answerToHardware;
    std::optional<std::string> failure;
    bool checkOff;
};

class FlashTypeAhead : public FlashStreams, public ::testing::WithParamInterface<TypeAheadCase> {};

TEST_P(FlashTypeAhead, DoesNotAnswerTheNextQuestion) {
    const TypeAheadCase& c = GetParam();
    Terminal terminal;
    auto sim = StartSimulator({"--hw", "2.300.8"});
    auto flash = StartFlash({"--port", port, "--file", updateFile, "--json"}, ChildStart{.input = terminal.Slave()});

    ASSERT_TRUE(flash->WaitForOutput("[y/n]", kRunMs)) << flash->Err();
    terminal.Type(c.typedAtConfirmation);
    ASSERT_TRUE(flash->WaitForOutput("проверку аппаратной версии?\n[y/n]", kRunMs)) << flash->Err();
    terminal.Type(c.answerToHardware);

    ASSERT_EQ(flash->Wait(kRunMs), 1) << flash->Err();
    EXPECT_EQ(sim->Wait(kRunMs), 4) << sim->Out() << sim->Err();  // the tool closed the line
    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["result"], "incomplete") << result;
    EXPECT_EQ(result["failure"], c.failure ? json(*c.failure) : json()) << result;
    EXPECT_EQ(flash->Err().find(kCheckOffLabelText) != std::string::npos, c.checkOff) << flash->Err();
    EXPECT_EQ(flash->Err().find("Please answer"), std::string::npos) << flash->Err();
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, FlashTypeAhead,
    ::testing::Values(TypeAheadCase{"YesTypedAheadThenNo", "y\ny\ny\n", "n\n", kHardwareFailure, false},
                      TypeAheadCase{"NoTypedAheadThenYes", "y\nn\nn\n", "y\n", std::nullopt, true}),
    [](const auto& test) { return std::string(test.param.name); });

// Ctrl+S on the engineer's terminal for the whole run: the device is still
// answered page by page; the progress that could not be shown is dropped
// and said so, and the texts come whole once Ctrl+Q lets them out.
TEST_F(FlashStreams, APausedTerminalHoldsUpNoPage) {
    Terminal terminal;
    terminal.Type(std::string(1, kStopOutput));
    // Paced, so that the progress meets the pause.
    auto sim = StartSimulator({"--page-delay", "100"});
    auto flash = StartFlash({"--port", port, "--file", updateFile, "--yes"},
                            ChildStart{.outputAndError = terminal.Slave()});

    EXPECT_EQ(sim->Wait(kRunMs), 0) << sim->Out() << sim->Err();
    EXPECT_EQ(LastJsonLine(sim->Out())["pages"]["done"], kPages);
    EXPECT_EQ(terminal.Count("Включите прибор"), 0u);  // nothing shown yet: the terminal is paused

    terminal.Type(std::string(1, kStartOutput));
    ASSERT_EQ(flash->Wait(kRunMs), 0) << terminal.Screen();
    EXPECT_TRUE(terminal.WaitFor("Произведите проверку работоспособности прибора.", kRunMs)) << terminal.Screen();
    EXPECT_EQ(terminal.Count(cli::kOutputStalledText), 1u) << terminal.Screen();
}

// Ctrl+C while the terminal is still paused: the run stops and the port is
// closed at once; the texts get a short grace and are then given up.
TEST_F(FlashStreams, APausedTerminalHoldsUpNoInterrupt) {
    Terminal terminal;
    terminal.Type(std::string(1, kStopOutput));
    auto sim = StartSimulator({"--page-delay", "100", "--verbose"});
    auto flash = StartFlash({"--port", port, "--file", updateFile, "--yes"},
                            ChildStart{.outputAndError = terminal.Slave()});
    ASSERT_TRUE(sim->WaitForOutput("page 0: reply correct", kRunMs)) << sim->Err();

    const auto signalled = std::chrono::steady_clock::now();
    flash->Signal(SIGINT);
    ASSERT_EQ(flash->Wait(kRunMs), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    EXPECT_EQ(sim->Wait(kRunMs), 4) << sim->Out();  // the line closed mid-run
}

// A trace into a FIFO whose reader has stopped reading: the pages still go
// out; the trace waits for the reader and comes whole and in order once it
// reads again, or ends with a trace_error when the run is stopped first.
class FlashFifoTrace : public FlashStreams {
protected:
    void SetUp() override {
        // A reply's trace line is three times what the FIFO holds: the
        // first one waits until the reader reads.
        WriteFile(kFifoPages, 2048);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Open for reading, so the tool's open finds a reader; then not read.
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, kFifoBytes), kFifoBytes);
    }
    void TearDown() override {
        if (reader >= 0) ::close(reader);
    }

    // Everything the FIFO holds until the tool closes it.
    std::string ReadAll(int timeoutMs) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{reader, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n == 0) break;  // the tool closed it
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    const std::string fifo = (dir / "trace.fifo").string();
    int reader = -1;
};

TEST_F(FlashFifoTrace, AStalledReaderHoldsUpNoPageAndGetsTheWholeTraceLater) {
    auto sim = StartSimulator({});
    auto flash = StartFlash({"--port", port, "--file", updateFile, "--yes", "--json", "--trace", fifo});

    EXPECT_EQ(sim->Wait(kRunMs), 0) << sim->Out() << sim->Err();
    EXPECT_EQ(LastJsonLine(sim->Out())["pages"]["done"], kFifoPages);

    const std::string trace = ReadAll(kRunMs);
    ASSERT_EQ(flash->Wait(kRunMs), 0) << flash->Err();
    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["result"], "complete");
    EXPECT_FALSE(result.contains("trace_error")) << result;
    std::size_t replies = 0;
    for (std::size_t at = trace.find(" out "); at != std::string::npos; at = trace.find(" out ", at + 1)) ++replies;
    EXPECT_EQ(replies, static_cast<std::size_t>(kFifoPages));
    EXPECT_EQ(trace.back(), '\n');
}

TEST_F(FlashFifoTrace, SigtermWhileTheReaderSleepsEndsTheRunAtOnce) {
    // Paced, so that the run is under way when the signal comes.
    auto sim = StartSimulator({"--page-delay", "100", "--verbose"});
    auto flash = StartFlash({"--port", port, "--file", updateFile, "--yes", "--json", "--trace", fifo});
    // The first reply's trace line, three times what the FIFO holds, is
    // waiting for the reader from here on.
    ASSERT_TRUE(sim->WaitForOutput("page 0: reply correct", kRunMs)) << sim->Err();

    const auto signalled = std::chrono::steady_clock::now();
    flash->Signal(SIGTERM);
    ASSERT_EQ(flash->Wait(kRunMs), 1) << flash->Err();
    // The port closed at once and the trace given up after a short grace.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
    EXPECT_EQ(sim->Wait(kRunMs), 4) << sim->Out();
    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["result"], "incomplete");
    EXPECT_TRUE(result.contains("trace_error")) << result;
}

}  // namespace
}  // namespace tkr::test
