// tkr417-flash on a production line: several simulated devices at once, a
// crate of them one after another on one line, and the run log that says
// what each got.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <set>

#include "cli/ChildProcess.h"
#include "protocol/UpdateRun.h"
#include "support/BskBuilder.h"

namespace tkr::test {
namespace {

using Args = std::vector<std::string>;
using nlohmann::json;

constexpr int kStartMs = 10000;
constexpr int kRunMs = 60000;

std::vector<json> LogRecords(const std::string& path) {
    std::ifstream in(path);
    std::vector<json> records;
    for (std::string line; std::getline(in, line);) {
        records.push_back(json::parse(line));  // a torn line fails the test here
    }
    return records;
}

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
        Args args{TKR_DEVSIM_BIN, "--file", updateFile, "--json", "--reply-timeout", "300"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<ChildProcess>(args);
        EXPECT_TRUE(sim->WaitForOutput("\n", kStartMs)) << sim->Err();
        ports.push_back(sim->Out().substr(0, sim->Out().find('\n')));
        return sim;
    }

    std::unique_ptr<ChildProcess> StartFlash(const Args& extra) {
        Args args{TKR_FLASH_BIN, "--file", updateFile, "--yes", "--json", "--log", logFile};
        for (const auto& port : ports) {
            args.push_back("--port");
            args.push_back(port);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(args);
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
        EXPECT_EQ(record["file_sha256"].get<std::string>().size(), 64u);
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
