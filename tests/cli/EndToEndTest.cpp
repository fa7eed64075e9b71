// tkr417-flash as scripts run it, against tkr417-devsim on a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>

#include "cli/FlashAndSimulator.h"
#include "protocol/UpdateRun.h"
#include "support/BskBuilder.h"

namespace tkr::test {
namespace {

using nlohmann::json;

constexpr int kPages = 8;

struct TraceLine {
    double ms;
    std::string direction;
    std::size_t bytes;
    std::string summary;
};

std::vector<TraceLine> ReadTrace(const std::string& path) {
    static const std::regex line(R"( *(\d+\.\d{3}) (in |out) ((?:[0-9a-f]{2} )*[0-9a-f]{2}) \| (.+))");
    std::vector<TraceLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            ADD_FAILURE() << "trace line does not parse: " << text;
            continue;
        }
        lines.push_back({std::stod(m[1]), m[2] == "in " ? "in" : "out", static_cast<std::size_t>(m[3].length() + 1) / 3, m[4]});
    }
    return lines;
}

class FlashAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        BskBuilder file;
        file.WithPages(kPages, 16);  // hardware 2.300.7, software 1.10.2.11: the simulator's defaults
        file.WriteTo(updateFile);
        // An earlier run's trace, which a run that starts replaces: its line does not parse.
        std::ofstream(traceFile, std::ios::binary) << "an earlier run's trace\n";
    }

    // Starts the simulator, checking every reply byte against the file, and
    // returns it once it has named its line.
    std::unique_ptr<ChildProcess> StartSimulator(const Args& extra, const std::string& file = {}) {
        Simulator sim = test::StartSimulator(file.empty() ? updateFile : file, extra);
        port = sim.Port;
        return std::move(sim.Process);
    }

    std::unique_ptr<ChildProcess> StartFlash(const Args& extra) {
        Args args{"--port", port, "--file", updateFile, "--yes", "--json", "--trace", traceFile};
        args.insert(args.end(), extra.begin(), extra.end());
        return test::StartFlash(args);
    }

    TempDir dir;
    const std::string updateFile = (dir / "update.bsk").string();
    const std::string traceFile = (dir / "trace.txt").string();
    std::string port;
};

struct RunCase {
    const char* name;
    Args sim;
    Args flash;
    int flashExit;
    const char* result;
    const char* endText;
    std::optional<std::string> failure;
    int simExit;  // 0 every page correct, 3 ended early as asked, 4 the tool closed the line
};

class FlashRun : public FlashAgainstSimulator, public ::testing::WithParamInterface<RunCase> {};

TEST_P(FlashRun, EndsAsTheDeviceAndTheChecksSay) {
    const RunCase& c = GetParam();
    auto sim = StartSimulator(c.sim);
    auto flash = StartFlash(c.flash);

    const auto flashExit = flash->Wait(kRunMs);
    const auto simExit = sim->Wait(kRunMs);
    ASSERT_EQ(flashExit, c.flashExit) << flash->Out() << flash->Err();
    EXPECT_EQ(simExit, c.simExit) << sim->Out() << sim->Err();

    const json result = json::parse(flash->Out());  // the only thing on standard output
    EXPECT_EQ(result["result"], c.result);
    EXPECT_EQ(result["message"], c.endText);
    EXPECT_EQ(result["failure"], c.failure ? json(*c.failure) : json());
    // The texts went to standard error, so standard output stays one object.
    EXPECT_NE(flash->Err().find(c.endText), std::string::npos) << flash->Err();
    if (c.failure) {
        EXPECT_NE(flash->Err().find(*c.failure), std::string::npos) << flash->Err();
    }

    const auto trace = ReadTrace(traceFile);
    std::size_t repliesSeen = 0, replyBytes = 0, receivedBytes = 0, damagedLines = 0;
    double last = 0;
    for (const auto& line : trace) {
        EXPECT_GE(line.ms, last);
        last = line.ms;
        if (line.direction == "out") {
            ++repliesSeen;
            replyBytes += line.bytes;
            EXPECT_EQ(line.summary.rfind("PageReply code=3 page=", 0), 0u) << line.summary;
        } else {
            receivedBytes += line.bytes;
            if (line.summary.rfind("damaged: ", 0) == 0) ++damagedLines;
        }
    }
    if (c.simExit == 0) {
        // Noise and damaged frames are on lines of their own: every byte the device sent is in the trace.
        const json device = LastJsonLine(sim->Out());
        EXPECT_EQ(receivedBytes, device["bytes_sent"]) << device;
        EXPECT_GE(damagedLines, device["damaged_requests"]) << device;
    }
    EXPECT_EQ(result["pages_sent"], repliesSeen);
    EXPECT_EQ(result["bytes_sent"], replyBytes);
    if (c.failure) {
        // Nothing went out after the message that failed.
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back().direction, "in") << trace.back().summary;
    }
    if (c.simExit == 0) {
        EXPECT_EQ(LastJsonLine(sim->Out())["pages"]["done"], kPages);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, FlashRun,
    ::testing::Values(
        RunCase{"Complete", {}, {}, 0, "complete", kCompleteRunText, std::nullopt, 0},
        RunCase{"NoiseSplitFramesDamagedAndRepeatedRequests",
                {"--noise", "0.3", "--split", "--split-gap", "2", "--bad-crc", "0.15", "--repeat", "0.2", "--seed", "7"},
                {}, 0, "complete", kCompleteRunText, std::nullopt, 0},
        RunCase{"HardwareMismatchAnsweredNo", {"--hw", "2.300.8"}, {}, 1, "incomplete", kIncompleteRunText,
                kHardwareFailure, 4},
        RunCase{"SoftwareMismatchAnsweredNo", {"--sw", "1.10.2.12"}, {}, 1, "incomplete", kIncompleteRunText,
                kSoftwareFailure, 4},
        RunCase{"NoSoftwareCheckIsPartlyCompatible", {"--sw", "1.10.2.12"}, {"--no-software-check"}, 0,
                "partly-compatible", kPartlyCompatibleText, std::nullopt, 0},
        RunCase{"NoHardwareCheckIsComplete", {"--hw", "2.300.8"}, {"--no-hardware-check"}, 0, "complete",
                kCompleteRunText, std::nullopt, 0},
        RunCase{"DeviceFailure", {"--fail-at", "3"}, {}, 1, "incomplete", kIncompleteRunText, kDeviceFailureText, 3},
        RunCase{"PageCountAnsweredWithAnEmptyPage", {"--beyond", "0"}, {}, 0, "complete", kCompleteRunText,
                std::nullopt, 0},
        RunCase{"PageCountPlusOneRefused", {"--beyond", "1"}, {}, 1, "incomplete", kIncompleteRunText,
                std::string(kBadPageNumberPrefix) + std::to_string(kPages + 1), 3}),
    [](const auto& test) { return std::string(test.param.name); });

// Devices that lie about what they wrote, or have nothing to write: none of
// them may end a run complete, whatever the bar shows. The exit status, the
// JSON, the log record and the text on screen all say so.
struct LyingDeviceCase {
    const char* name;
    Args sim;
    int pages;  // of the update file both ends load
    std::optional<std::string> failure;
    bool deviceSilent;  // ended by --wait, not by the tool itself
    bool interrupt = false;  // Ctrl+C once the device is silent, instead of --wait
};

class FlashLyingDevice : public FlashAgainstSimulator, public ::testing::WithParamInterface<LyingDeviceCase> {};

TEST_P(FlashLyingDevice, NeverEndsComplete) {
    const LyingDeviceCase& c = GetParam();
    BskBuilder file;
    file.WithPages(c.pages, 16);
    file.WriteTo(updateFile);
    const std::string logFile = (dir / "runs.jsonl").string();
    auto sim = StartSimulator(c.sim);
    auto flash = StartFlash(c.interrupt ? Args{"--log", logFile} : Args{"--wait", "1", "--log", logFile});
    if (c.interrupt) {
        ASSERT_TRUE(sim->WaitForOutput("silent from here on", kRunMs)) << sim->Err();
        flash->Signal(SIGINT);
    }

    ASSERT_EQ(flash->Wait(kRunMs), 1) << flash->Out() << flash->Err();
    // The device ended as asked, and every reply it saw was right.
    EXPECT_EQ(sim->Wait(kRunMs), 3) << sim->Out() << sim->Err();

    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["result"], "incomplete");
    EXPECT_EQ(result["message"], kIncompleteRunText);
    EXPECT_EQ(result["failure"], c.failure ? json(*c.failure) : json());
    EXPECT_EQ(result.contains("device_silent"), c.deviceSilent) << flash->Out();
    EXPECT_NE(flash->Err().find(kIncompleteRunText), std::string::npos) << flash->Err();
    EXPECT_EQ(flash->Err().find(kCompleteRunText), std::string::npos) << flash->Err();

    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 1u);
    for (const char* key : {"result", "message", "failure", "pages_sent"}) EXPECT_EQ(records[0][key], result[key]) << key;
    EXPECT_EQ(records[0].contains("device_silent"), c.deviceSilent);

    // Every byte the device sent is on a trace line.
    std::size_t receivedBytes = 0;
    for (const auto& line : ReadTrace(traceFile)) {
        if (line.direction == "in") receivedBytes += line.bytes;
    }
    EXPECT_EQ(receivedBytes, LastJsonLine(sim->Out())["bytes_sent"]) << sim->Out();
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, FlashLyingDevice,
    ::testing::Values(
        LyingDeviceCase{"ProgressFarPastTheLastPage", {"--progress-past", "4095"}, kPages,
                        std::string(kBadPageNumberPrefix) + "4095", false},
        LyingDeviceCase{"ProgressForThePageCount", {"--progress-past", std::to_string(kPages)}, kPages, std::nullopt,
                        true},
        LyingDeviceCase{"LastPageReportedAfterThreePages", {"--last-progress-after", "3"}, kPages, std::nullopt, false},
        LyingDeviceCase{"FileWithoutPages", {}, 0, std::nullopt, true},
        LyingDeviceCase{"FileWithoutPagesThenCtrlC", {}, 0, std::nullopt, false, true}),
    [](const auto& test) { return std::string(test.param.name); });

// A file padded (sparsely) to gigabytes past its last page: the tool and the
// simulator read its pages and nothing after them, and the run is that of
// its pages.
TEST_F(FlashAgainstSimulator, AFilePaddedFarBeyondItsPagesRunsOnItsPages) {
    std::filesystem::resize_file(updateFile, std::filesystem::file_size(updateFile) + (std::uintmax_t{3} << 30));
    auto sim = StartSimulator({});
    auto flash = StartFlash({});
    ASSERT_EQ(flash->Wait(kRunMs), 0) << flash->Out() << flash->Err();
    EXPECT_EQ(sim->Wait(kRunMs), 0) << sim->Out() << sim->Err();
    EXPECT_EQ(json::parse(flash->Out())["result"], "complete");
}

// A line that goes away (the simulator closes it as a pulled cable, or is
// killed) ends the run at once with the system's reason; a device that is
// only silent ends it after --wait. Before, both waited for Ctrl+C.
struct LineEndCase {
    const char* name;
    Args sim;
    Args flash;
    bool killSimulator;  // after its second request
    const char* jsonKey;
};

class FlashLineEnds : public FlashAgainstSimulator, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(FlashLineEnds, EndTheRunWithStatusOneAndSayWhy) {
    const LineEndCase& c = GetParam();
    auto sim = StartSimulator(c.sim);
    auto flash = StartFlash(c.flash);
    if (c.killSimulator) {
        // The simulator, verbose, says when it sends its second request.
        ASSERT_TRUE(sim->WaitForOutput("request page 1", kStartMs)) << sim->Err();
        sim->Signal(SIGKILL);
    }
    const auto flashExit = flash->Wait(kRunMs);
    sim->Wait(kRunMs);
    ASSERT_EQ(flashExit, 1) << flash->Out() << flash->Err();
    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["result"], "incomplete");
    EXPECT_EQ(result["message"], kIncompleteRunText);
    ASSERT_TRUE(result.contains(c.jsonKey)) << flash->Out();
    if (std::string(c.jsonKey) == "line_error") {
        const std::string reason = result["line_error"];
        EXPECT_FALSE(reason.empty());
        EXPECT_NE(flash->Err().find(reason), std::string::npos) << flash->Err();
    } else {
        EXPECT_NE(flash->Err().find("No message from the device"), std::string::npos) << flash->Err();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, FlashLineEnds,
    ::testing::Values(LineEndCase{"CablePulled", {"--close-at", "3"}, {}, false, "line_error"},
                      LineEndCase{"SimulatorKilled", {"--page-delay", "50", "--verbose"}, {}, true, "line_error"},
                      LineEndCase{"SilentDeviceWithWait", {"--silent"}, {"--wait", "0.3"}, false, "device_silent"}),
    [](const auto& test) { return std::string(test.param.name); });

std::string TerminalText(const char* text) {
    std::string s(text);
    std::erase(s, '\r');
    return s;
}

TEST_F(FlashAgainstSimulator, WithoutJsonTheTextsGoToStandardOutput) {
    auto sim = StartSimulator({});
    ChildProcess flash({TKR_FLASH_BIN, "--port", port, "--file", updateFile, "--yes"});
    ASSERT_EQ(flash.Wait(kRunMs), 0) << flash.Err();
    EXPECT_EQ(sim->Wait(kRunMs), 0);
    const std::string& out = flash.Out();
    const auto confirm = out.find(kStartConfirmationText);
    const auto prompt = out.find(TerminalText(kPowerOnPromptText));
    const auto end = out.find(kCompleteRunText);
    EXPECT_NE(confirm, std::string::npos) << out;
    EXPECT_NE(prompt, std::string::npos) << out;
    EXPECT_NE(end, std::string::npos) << out;
    EXPECT_TRUE(confirm < prompt && prompt < end) << out;
    EXPECT_TRUE(flash.Err().empty()) << flash.Err();  // no progress line: not a terminal
}

// ThreadSanitizer runs a thread of its own in every process it watches.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kRuntimeThreads = 1;
#else
constexpr std::size_t kRuntimeThreads = 0;
#endif

// What the system says of a running process.
std::size_t ThreadsOf(pid_t pid) {
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tasks), {}));
}

// The signals a process ignores ("SigIgn") or catches ("SigCgt").
bool SignalIn(pid_t pid, const std::string& set, int number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(set + ":", 0) == 0) return (std::stoull(line.substr(set.size() + 1), nullptr, 16) >> (number - 1)) & 1;
    }
    ADD_FAILURE() << "no " << set << " for process " << pid;
    return false;
}

// A run paced by the simulator, so that it is still going when the test
// looks at the tool or signals it.
class FlashPaced : public FlashAgainstSimulator {
protected:
    std::unique_ptr<ChildProcess> StartPacedSimulator(std::size_t pages) {
        BskBuilder longer;
        longer.WithPages(pages, 16);
        longer.WriteTo(pacedFile);
        return StartSimulator({"--page-delay", "20"}, pacedFile);
    }

    const std::string pacedFile = (dir / "paced.bsk").string();
};

class FlashInterrupted : public FlashPaced, public ::testing::WithParamInterface<int> {};

TEST_P(FlashInterrupted, StopsTheRunAndClosesThePort) {
    auto sim = StartPacedSimulator(200);
    const std::string logFile = (dir / "runs.jsonl").string();
    ChildProcess flash({TKR_FLASH_BIN, "--port", port, "--file", pacedFile, "--yes", "--json", "--log", logFile});
    ASSERT_TRUE(sim->WaitForOutput("the device starts", kRunMs)) << sim->Err();
    // The main thread, the port supervisor, the transfer thread and a writer
    // for each of standard output, standard error and the run log: the
    // signals are watched without one of their own.
    EXPECT_LE(ThreadsOf(flash.Pid()), 6u + kRuntimeThreads);

    flash.Signal(GetParam());
    ASSERT_EQ(flash.Wait(kRunMs), 1) << flash.Err();
    const json result = json::parse(flash.Out());
    EXPECT_EQ(result["result"], "incomplete");
    EXPECT_EQ(result["message"], kIncompleteRunText);
    EXPECT_EQ(result["failure"], json());
    EXPECT_NE(flash.Err().find(kIncompleteRunText), std::string::npos);
    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "incomplete");
    // The device saw the line closed in the middle of the run.
    EXPECT_EQ(sim->Wait(kRunMs), 4) << sim->Out();
}

INSTANTIATE_TEST_SUITE_P(Signals, FlashInterrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& test) {
                             return test.param == SIGINT    ? "Sigint"
                                    : test.param == SIGTERM ? "Sigterm"
                                    : test.param == SIGHUP  ? "Sighup"
                                                            : "Sigquit";
                         });

// Under nohup a closed terminal must not end the update; SIGINT and SIGTERM
// still do, also for a background job whose shell ignored SIGINT for it: a
// script that starts the tool with `&` stops it with `kill -INT`.
TEST_F(FlashPaced, StartedUnderNohupUpdatesThroughAHangUp) {
    auto sim = StartPacedSimulator(50);
    ChildProcess flash({TKR_FLASH_BIN, "--port", port, "--file", pacedFile, "--yes", "--json"},
                       {.startedByNohupInBackground = true});
    ASSERT_TRUE(sim->WaitForOutput("the device starts", kRunMs)) << sim->Err();
    EXPECT_TRUE(SignalIn(flash.Pid(), "SigIgn", SIGHUP));
    EXPECT_TRUE(SignalIn(flash.Pid(), "SigCgt", SIGINT));
    EXPECT_TRUE(SignalIn(flash.Pid(), "SigCgt", SIGTERM));

    flash.Signal(SIGHUP);
    ASSERT_EQ(flash.Wait(kRunMs), 0) << flash.Err();
    EXPECT_EQ(json::parse(flash.Out())["result"], "complete");
    EXPECT_EQ(sim->Wait(kRunMs), 0) << sim->Out();
}

TEST_F(FlashAgainstSimulator, InterruptedWhileThePortFailsToOpenKeepsTheReason) {
    const std::string missing = (dir / "ttyMissing").string();
    ChildProcess flash({TKR_FLASH_BIN, "--port", missing, "--file", updateFile, "--yes", "--json", "--open-timeout", "60"});
    ASSERT_TRUE(flash.WaitForOutput("Cannot open " + missing + " yet: ", kStartMs)) << flash.Err();
    flash.Signal(SIGINT);
    ASSERT_EQ(flash.Wait(kRunMs), 1) << flash.Err();
    EXPECT_NE(flash.Err().find("Cannot open " + missing + ": No such file or directory"), std::string::npos)
        << flash.Err();
    EXPECT_NE(flash.Err().find("Hint: no such port"), std::string::npos) << flash.Err();
    const json result = json::parse(flash.Out());
    EXPECT_EQ(result["result"], "incomplete");
    EXPECT_NE(result["port_error"].get<std::string>().find("No such file or directory"), std::string::npos);
}

// Nobody reads standard output any more: the update still runs to its end,
// the status says how it ended, and standard error says what was lost.
class FlashOutputGone : public FlashAgainstSimulator, public ::testing::WithParamInterface<bool> {};

TEST_P(FlashOutputGone, TheUpdateGoesOn) {
    auto sim = StartSimulator({});
    Args args{TKR_FLASH_BIN, "--port", port, "--file", updateFile, "--yes"};
    if (GetParam()) args.push_back("--json");
    ChildProcess flash(args, {.outputReaderGone = true});
    EXPECT_EQ(flash.Wait(kRunMs), 0) << flash.Err();
    EXPECT_EQ(sim->Wait(kRunMs), 0) << sim->Out() << sim->Err();
    EXPECT_NE(flash.Err().find("standard output was closed or could not be written"), std::string::npos)
        << flash.Err();
    EXPECT_NE(flash.Err().find("(exit status 0)"), std::string::npos) << flash.Err();
}

INSTANTIATE_TEST_SUITE_P(Modes, FlashOutputGone, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Json" : "Text"; });

// Started without standard output or error (`>&-`, `2>&-`): the texts meant
// for them must not land in the log or the trace, which would otherwise be
// the first files opened and take the closed stream's place.
struct ClosedStreamCase {
    const char* name;
    ChildStart start;
    bool json;
};

class FlashClosedStream : public FlashAgainstSimulator, public ::testing::WithParamInterface<ClosedStreamCase> {};

TEST_P(FlashClosedStream, KeepsTheTextsOutOfItsFiles) {
    const ClosedStreamCase& c = GetParam();
    auto sim = StartSimulator({});
    const std::string logFile = (dir / "runs.log").string();
    Args args{"--port", port, "--file", updateFile, "--yes", "--log", logFile, "--trace", traceFile};
    if (c.json) args.push_back("--json");
    auto flash = test::StartFlash(args, c.start);
    ASSERT_EQ(flash->Wait(kRunMs), 0) << flash->Out() << flash->Err();
    EXPECT_EQ(sim->Wait(kRunMs), 0) << sim->Err();

    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "complete");
    const auto trace = ReadTrace(traceFile);  // every line parses
    EXPECT_FALSE(trace.empty());
    if (c.start.outputClosed) {
        // Said where standard error is there to say it.
        EXPECT_EQ(flash->Err().find("standard output was closed or could not be written") != std::string::npos,
                  !c.start.errorClosed)
            << flash->Err();
    } else {
        EXPECT_EQ(json::parse(flash->Out())["result"], "complete");
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FlashClosedStream,
                         ::testing::Values(ClosedStreamCase{"OutputClosed", {.outputClosed = true}, false},
                                           ClosedStreamCase{"ErrorClosed", {.errorClosed = true}, true},
                                           ClosedStreamCase{"BothClosed", {.outputClosed = true, .errorClosed = true},
                                                            false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(FlashAgainstSimulator, ATraceThatCannotBeWrittenIsReportedAndTheUpdateGoesOn) {
    auto sim = StartSimulator({});
    ChildProcess flash({TKR_FLASH_BIN, "--port", port, "--file", updateFile, "--yes", "--json", "--trace", "/dev/full"});
    EXPECT_EQ(flash.Wait(kRunMs), 0) << flash.Err();
    EXPECT_EQ(sim->Wait(kRunMs), 0);
    EXPECT_NE(flash.Err().find("Cannot write the trace file '/dev/full': No space left on device; the trace is incomplete."),
              std::string::npos)
        << flash.Err();
    const json result = json::parse(flash.Out());
    EXPECT_EQ(result["result"], "complete");
    EXPECT_EQ(result["trace_error"], "No space left on device");
}

TEST_F(FlashAgainstSimulator, ABusyPortEndsWithStatusThreeReasonAndHint) {
    auto sim = StartSimulator({});
    // Held the way another program holding the port would.
    const int holder = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    auto flash = StartFlash({"--open-timeout", "0.3"});
    EXPECT_EQ(flash->Wait(kRunMs), 3) << flash->Err();
    EXPECT_NE(flash->Err().find("Cannot open " + port + " within 0.3 s: "), std::string::npos) << flash->Err();
    EXPECT_NE(flash->Err().find("Hint: the port is busy: another program holds it"), std::string::npos) << flash->Err();
    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["result"], "incomplete");
    EXPECT_EQ(result["pages_sent"], 0);
    EXPECT_FALSE(result["port_error"].get<std::string>().empty());
    ::close(holder);
}

// A /dev/serial/by-id name is a link to the tty: the lock another program
// holds on the tty stops the tool, and once it is gone the update runs.
TEST_F(FlashAgainstSimulator, AStableNameReachesTheSameLineAndItsLock) {
    std::filesystem::create_directories(dir / "by-id");
    const std::string link = (dir / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
    auto sim = StartSimulator({"--link", link});
    const int holder = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    port = link;
    auto refused = StartFlash({"--open-timeout", "0.3"});
    EXPECT_EQ(refused->Wait(kRunMs), 3) << refused->Err();
    EXPECT_NE(refused->Err().find("another program holds it"), std::string::npos) << refused->Err();
    ::close(holder);

    auto flash = StartFlash({});
    ASSERT_EQ(flash->Wait(kRunMs), 0) << flash->Err();
    EXPECT_EQ(json::parse(flash->Out())["result"], "complete");
    EXPECT_EQ(sim->Wait(kRunMs), 0) << sim->Out();
}

}  // namespace
}  // namespace tkr::test
