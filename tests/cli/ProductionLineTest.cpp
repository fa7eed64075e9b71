// tkr417-flash on a production line: several simulated devices at once, a
// crate of them one after another on one line, and the run log that says
// what each got.
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <set>

#include "cli/FlashAndSimulator.h"
#include "cli/RunLog.h"
#include "image/UpdateFile.h"
#include "protocol/UpdateRun.h"
#include "support/BskBuilder.h"

namespace tkr::test {
namespace {

using nlohmann::json;

class ProductionLine : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(8); }

    void WriteFile(int pages) {
        BskBuilder file;
        file.WithPages(pages, 16);  // hardware 2.300.7, software 1.10.2.11: the simulator's defaults
        file.WriteTo(updateFile);
    }

    // A simulator checking every reply byte against the file; returns once it has named its line.
    std::unique_ptr<ChildProcess> StartSimulator(const Args& extra) {
        Simulator sim = test::StartSimulator(updateFile, extra);
        ports.push_back(sim.Port);
        return std::move(sim.Process);
    }

    std::unique_ptr<ChildProcess> StartFlash(const Args& extra) {
        Args args{"--file", updateFile, "--yes", "--json", "--log", logFile};
        for (const auto& port : ports) {
            args.push_back("--port");
            args.push_back(port);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return test::StartFlash(args);
    }

    TempDir dir;
    const std::string updateFile = (dir / "update.bsk").string();
    const std::string logFile = (dir / "runs.log").string();
    std::vector<std::string> ports;
};

TEST_F(ProductionLine, FourPortsAtOnceOneDeviceFailingMidRun) {
    std::vector<std::unique_ptr<ChildProcess>> sims;
    for (int k = 0; k < 4; ++k) sims.push_back(StartSimulator(k == 2 ? Args{"--fail-at", "4"} : Args{}));
    auto flash = StartFlash({});

    ASSERT_EQ(flash->Wait(kRunMs), 1) << flash->Out() << flash->Err();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(sims[k]->Wait(kRunMs), k == 2 ? 3 : 0) << sims[k]->Err();

    const json result = json::parse(flash->Out());
    ASSERT_EQ(result["runs"].size(), 4u) << result;
    std::set<std::string> seen;
    for (const json& run : result["runs"]) {
        const std::string port = run["port"];
        seen.insert(port);
        if (port == ports[2]) {
            EXPECT_EQ(run["result"], "incomplete");
            EXPECT_EQ(run["failure"], kDeviceFailureText);
        } else {
            EXPECT_EQ(run["result"], "complete") << run;
            EXPECT_EQ(run["pages_sent"], 8);
        }
    }
    EXPECT_EQ(seen, std::set<std::string>(ports.begin(), ports.end()));

    BskBuilder file;
    file.WithPages(8, 16);
    const auto bytes = file.Bytes();
    const std::string fileSha256 = cli::Sha256Hex(bytes);
    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 4u);
    for (const json& record : records) {
        const bool failing = record["port"] == ports[2];
        EXPECT_EQ(record["result"], failing ? "incomplete" : "complete");
        EXPECT_EQ(record["failure"], failing ? json(kDeviceFailureText) : json());
        EXPECT_EQ(record["hardware_version"], "2.300.7");
        EXPECT_EQ(record["software_version"], "1.10.2.11");
        EXPECT_EQ(record["loading_mode"], false);
        EXPECT_EQ(record["page_count"], 8);
        EXPECT_EQ(record["file"], updateFile);
        EXPECT_EQ(record["file_sha256"], fileSha256);
    }
    // Each end text names its port.
    EXPECT_NE(flash->Err().find("[" + ports[2] + "] " + kIncompleteRunText), std::string::npos) << flash->Err();
    EXPECT_NE(flash->Err().find("[" + ports[0] + "] " + kCompleteRunText), std::string::npos) << flash->Err();
}

TEST_F(ProductionLine, RepeatCountThreeWithThreeDevicesInARow) {
    auto sim = StartSimulator({"--runs", "3", "--hw", "2.300.7,255.300.7", "--sw", "1.10.2.11"});
    auto flash = StartFlash({"--repeat", "--count", "3"});

    ASSERT_EQ(flash->Wait(kRunMs), 0) << flash->Out() << flash->Err();
    EXPECT_EQ(sim->Wait(kRunMs), 0) << sim->Err();

    const json result = json::parse(flash->Out());
    ASSERT_EQ(result["runs"].size(), 3u) << result;
    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 3u);
    const char* hardware[] = {"2.300.7", "255.300.7", "255.300.7"};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(records[k]["result"], "complete") << records[k];
        EXPECT_EQ(records[k]["hardware_version"], hardware[k]);
        EXPECT_EQ(records[k]["loading_mode"], k > 0);
        EXPECT_EQ(records[k]["pages_sent"], 8);
        EXPECT_LE(records[k]["start"].get<std::string>(), records[k]["end"].get<std::string>());
        if (k > 0) {
            EXPECT_LE(records[k - 1]["end"].get<std::string>(), records[k]["start"].get<std::string>());
        }
    }
    // Three prompts, each with the port's name.
    std::size_t prompts = 0;
    const std::string prompt = "[" + ports[0] + "] Включен режим загрузки";
    for (auto at = flash->Err().find(prompt); at != std::string::npos; at = flash->Err().find(prompt, at + 1)) ++prompts;
    EXPECT_EQ(prompts, 3u) << flash->Err();
}

// Two devices in a row that report their last page after three: neither is
// marked loaded, in the JSON, the log, the texts or the status.
TEST_F(ProductionLine, DevicesThatReportTheLastPageEarlyAreNeverComplete) {
    auto sim = StartSimulator({"--runs", "2", "--last-progress-after", "3"});
    auto flash = StartFlash({"--repeat", "--count", "2"});

    ASSERT_EQ(flash->Wait(kRunMs), 1) << flash->Out() << flash->Err();
    EXPECT_EQ(sim->Wait(kRunMs), 3) << sim->Err();

    const json result = json::parse(flash->Out());
    ASSERT_EQ(result["runs"].size(), 2u) << result;
    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(result["runs"][k]["result"], "incomplete") << result;
        EXPECT_EQ(records[k]["result"], "incomplete") << records[k];
        EXPECT_EQ(records[k]["pages_sent"], 3);
    }
    EXPECT_EQ(flash->Err().find(kCompleteRunText), std::string::npos) << flash->Err();
}

TEST_F(ProductionLine, InterruptDuringTheSecondRunKeepsTheLogWhole) {
    WriteFile(60);
    // An earlier session's record stays as it was.
    std::ofstream(logFile) << "{\"earlier\":true}\n";
    // The third device never comes: the simulator gives up waiting for it.
    auto sim = StartSimulator({"--runs", "3", "--page-delay", "20", "--attach-timeout", "3000"});
    auto flash = StartFlash({"--repeat"});
    ASSERT_TRUE(flash->WaitForErrorCount("device hardware", 2, kRunMs)) << flash->Err();

    flash->Signal(SIGINT);
    ASSERT_EQ(flash->Wait(kRunMs), 1) << flash->Err();
    EXPECT_EQ(sim->Wait(kRunMs), 4) << sim->Err();  // the tool closed the line during the second run

    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], json({{"earlier", true}}));
    EXPECT_EQ(records[1]["result"], "complete");
    EXPECT_EQ(records[1]["pages_sent"], 60);
    EXPECT_EQ(records[2]["result"], "incomplete");
    EXPECT_EQ(records[2]["message"], kIncompleteRunText);
    EXPECT_LT(records[2]["pages_sent"].get<int>(), 60);
    EXPECT_EQ(records[2]["hardware_version"], "2.300.7");
    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["runs"].size(), 2u);
}

TEST_F(ProductionLine, AnUnwritableLogStopsTheRunBeforeAnyPort) {
    auto sim = StartSimulator({"--attach-timeout", "2000"});
    ChildProcess flash({TKR_FLASH_BIN, "--port", ports[0], "--file", updateFile, "--yes", "--log",
                        (dir / "no-dir" / "runs.log").string()});
    EXPECT_EQ(flash.Wait(kRunMs), 2);
    EXPECT_NE(flash.Err().find("Cannot write the run log"), std::string::npos) << flash.Err();
    // Nobody opened the line.
    EXPECT_EQ(sim->Wait(kRunMs), 4) << sim->Err();
}

}  // namespace
}  // namespace tkr::test

namespace tkr::test {
namespace {

// A port that never opens ends its own run only: the others go on, and the
// status says a port never opened.
TEST_F(ProductionLine, APortThatNeverOpensLeavesTheOthersRunning) {
    auto sim = StartSimulator({});
    ports.push_back((dir / "no-such-port").string());
    auto flash = StartFlash({"--open-timeout", "0.3"});

    ASSERT_EQ(flash->Wait(kRunMs), 3) << flash->Out() << flash->Err();
    EXPECT_EQ(sim->Wait(kRunMs), 0) << sim->Err();
    EXPECT_NE(flash->Err().find("Cannot open " + ports[1] + " within 0.3 s"), std::string::npos) << flash->Err();

    const json result = json::parse(flash->Out());
    ASSERT_EQ(result["runs"].size(), 2u) << result;
    for (const json& run : result["runs"]) {
        if (run["port"] == ports[0]) {
            EXPECT_EQ(run["result"], "complete");
            EXPECT_FALSE(run.contains("port_error"));
        } else {
            EXPECT_EQ(run["result"], "incomplete");
            EXPECT_FALSE(run["port_error"].get<std::string>().empty());
        }
    }
    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 2u);
    for (const json& record : records) EXPECT_EQ(record.contains("port_error"), record["port"] == ports[1]);
}

}  // namespace
}  // namespace tkr::test

namespace tkr::test {
namespace {

// A cable pulled on one port ends that port's run with the line's reason;
// the other device is loaded in full.
TEST_F(ProductionLine, ALostLineEndsOnlyItsOwnRun) {
    auto healthy = StartSimulator({"--page-delay", "20"});
    auto pulled = StartSimulator({"--close-at", "3"});
    auto flash = StartFlash({});

    ASSERT_EQ(flash->Wait(kRunMs), 1) << flash->Out() << flash->Err();
    EXPECT_EQ(healthy->Wait(kRunMs), 0) << healthy->Err();
    pulled->Wait(kRunMs);

    const json result = json::parse(flash->Out());
    ASSERT_EQ(result["runs"].size(), 2u) << result;
    for (const json& run : result["runs"]) {
        const bool lost = run["port"] == ports[1];
        EXPECT_EQ(run["result"], lost ? "incomplete" : "complete") << run;
        EXPECT_EQ(run.contains("line_error"), lost) << run;
    }
    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 2u);
    for (const json& record : records) {
        EXPECT_EQ(record.contains("line_error"), record["port"] == ports[1]) << record;
    }
}

}  // namespace
}  // namespace tkr::test

namespace tkr::test {
namespace {

// A cradle whose adapter goes away before a device has spoken (its tty
// disappears and comes back): that is waiting, not a run. The port is
// opened again, and the device that comes next is served.
TEST_F(ProductionLine, AnAdapterThatGoesAwayBetweenDevicesIsWaitedFor) {
    const std::string cradle = (dir / "cradle").string();
    Simulator away = test::StartSimulator(updateFile, {"--link", cradle, "--silent"});
    ports.push_back(cradle);
    auto flash = StartFlash({"--repeat", "--count", "1"});
    // The power-on prompt: the port is open, and no device has spoken.
    ASSERT_TRUE(flash->WaitForOutput("Включен режим загрузки", kStartMs)) << flash->Err();
    away.Process->Signal(SIGKILL);
    away.Process->Wait(kRunMs);
    ASSERT_TRUE(flash->WaitForOutput("Cannot open " + cradle + " again: ", kRunMs)) << flash->Err();

    Simulator back = test::StartSimulator(updateFile, {"--link", cradle});
    ASSERT_EQ(flash->Wait(kRunMs), 0) << flash->Out() << flash->Err();
    EXPECT_EQ(back.Process->Wait(kRunMs), 0) << back.Process->Err();

    const json result = json::parse(flash->Out());
    ASSERT_EQ(result["runs"].size(), 1u) << result;
    EXPECT_EQ(result["runs"][0]["result"], "complete");
    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "complete");
    EXPECT_EQ(records[0]["pages_sent"], 8);
    // No device's end text for it. (The transfer thread may see the line go,
    // which ends the wait, or the port supervisor first, which opens the
    // port again within it; the counting is the same.)
    EXPECT_EQ(flash->Err().find(kIncompleteRunText), std::string::npos) << flash->Err();
}

// Ctrl+C ends waits for the next device, which are no runs: not logged, and
// the runs before it decide the status, so a line that ends its shift with
// Ctrl+C after complete runs ends with 0.
struct InterruptedWaitCase {
    const char* name;
    Args sim;
    const char* waitFor;  // on standard error, `count` times, before Ctrl+C
    std::size_t count;
    std::size_t runs;  // in the JSON and the log
    int status;
};

class ProductionLineInterrupted : public ProductionLine, public ::testing::WithParamInterface<InterruptedWaitCase> {};

TEST_P(ProductionLineInterrupted, WhileWaitingForADevice) {
    const InterruptedWaitCase& c = GetParam();
    auto sim = StartSimulator(c.sim);
    auto flash = StartFlash({"--repeat"});
    ASSERT_TRUE(flash->WaitForErrorCount(c.waitFor, c.count, kRunMs)) << flash->Err();

    flash->Signal(SIGINT);
    ASSERT_EQ(flash->Wait(kRunMs), c.status) << flash->Out() << flash->Err();
    sim->Signal(SIGTERM);  // a silent device never ends by itself
    sim->Wait(kRunMs);

    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["runs"].size(), c.runs) << result;
    const auto records = LogRecords(logFile);
    EXPECT_EQ(records.size(), c.runs);
    for (const json& record : records) EXPECT_EQ(record["result"], "complete") << record;
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ProductionLineInterrupted,
    ::testing::Values(
        // The power-on prompt, and the device never speaks.
        InterruptedWaitCase{"ForTheFirstDevice", {"--silent"}, "Включен режим загрузки", 1, 0, 1},
        InterruptedWaitCase{"AfterTwoCompleteRuns", {"--runs", "2"}, "ended: complete", 2, 2, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// The file goes bad between two runs: the second does not start, the
// status is that of a file that does not load, and the log says so.
TEST_F(ProductionLine, AnUpdateFileThatGoesBadBetweenRunsEndsTheLine) {
    auto sim = StartSimulator({"--runs", "2"});
    // Held until the file is spoilt: the first run has loaded it by then.
    sim->Signal(SIGSTOP);
    auto flash = StartFlash({"--repeat", "--count", "2"});
    ASSERT_TRUE(flash->WaitForOutput(": started, 8 pages", kStartMs)) << flash->Err();
    std::filesystem::resize_file(updateFile, 20);
    sim->Signal(SIGCONT);

    ASSERT_EQ(flash->Wait(kRunMs), 2) << flash->Out() << flash->Err();
    sim->Signal(SIGTERM);  // it waits for a second run
    sim->Wait(kRunMs);
    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["error"], kBadFileFormat);
    ASSERT_EQ(result["runs"].size(), 2u) << result;
    EXPECT_EQ(result["runs"][0]["result"], "complete");
    EXPECT_EQ(result["runs"][1]["error"], kBadFileFormat);
    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["error"], kBadFileFormat);
    EXPECT_EQ(records[1]["port"], ports[0]);
    EXPECT_NE(flash->Err().find("The update file did not load for run 2 on " + ports[0]), std::string::npos)
        << flash->Err();
}

// A log that stops taking records gives its reason, and no further device
// is loaded without one.
TEST_F(ProductionLine, ARunLogThatCannotBeWrittenStopsTheLineWithItsReason) {
    auto sim = StartSimulator({"--runs", "2"});
    auto flash = test::StartFlash(
        {"--port", ports[0], "--file", updateFile, "--yes", "--json", "--repeat", "--count", "2", "--log", "/dev/full"});
    ASSERT_EQ(flash->Wait(kRunMs), 2) << flash->Out() << flash->Err();
    sim->Signal(SIGTERM);  // it waits for a second run
    sim->Wait(kRunMs);
    const json result = json::parse(flash->Out());
    ASSERT_EQ(result["runs"].size(), 1u) << result;
    EXPECT_EQ(result["runs"][0]["result"], "complete");
    EXPECT_EQ(result["log_error"], std::strerror(ENOSPC));
    EXPECT_NE(flash->Err().find(std::string("Cannot write the run log '/dev/full': ") + std::strerror(ENOSPC)),
              std::string::npos)
        << flash->Err();
}

}  // namespace
}  // namespace tkr::test
