// tkr417-flash on ports of another machine: the simulator on a pseudo-
// terminal served by a real ser2net on a loopback port, reached as
// rfc2217:// and socket://. Same texts, checks, outcomes and log records as
// on a local port.
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <string>

#include "cli/FlashAndSimulator.h"
#include "protocol/UpdateRun.h"
#include "support/BskBuilder.h"
#include "support/Ser2net.h"
#include "support/TempDir.h"

namespace tkr::test {
namespace {

using nlohmann::json;

constexpr int kPages = 8;

class FlashOverNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        // Erased flash: every word 0xFFFF, so half the page bytes are the
        // telnet escape byte.
        BskBuilder file;
        file.WithPages(kPages, 32);
        for (auto& page : file.Pages) std::fill(page.Words.begin(), page.Words.end(), std::uint16_t{0xFFFF});
        file.Pages[0].Header.fill(0xFF);
        file.WriteTo(updateFile);
    }

    std::unique_ptr<ChildProcess> Flash(const std::string& port, const Args& extra = {}) {
        Args args{"--port", port, "--file", updateFile, "--yes", "--json", "--log", logFile};
        args.insert(args.end(), extra.begin(), extra.end());
        return StartFlash(args);
    }

    TempDir dir;
    const std::string updateFile = (dir / "update.bsk").string();
    const std::string logFile = (dir / "runs.log").string();
};

struct ServerCase {
    const char* kind;
    std::size_t dtrNotes;  // trace lines saying DTR went unconfirmed
};

class WholeUpdate : public FlashOverNetwork, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(WholeUpdate, ArrivesByteExactAt115200With2StopBits) {
    Simulator sim = StartSimulator(updateFile, {});
    Ser2net server(GetParam().kind, {sim.Port});
    const std::string traceFile = (dir / "trace.txt").string();
    auto flash = Flash(server.Url(), {"--trace", traceFile});

    ASSERT_EQ(flash->Wait(kRunMs), 0) << flash->Out() << flash->Err();
    ASSERT_EQ(sim.Process->Wait(kRunMs), 0) << sim.Process->Out() << sim.Process->Err();
    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["result"], "complete");
    EXPECT_EQ(result["message"], kCompleteRunText);
    // The simulator checked every reply byte against the file, and looked at
    // the line as the server set it: over RFC 2217 our settings, over raw TCP
    // the server's own.
    const json device = LastJsonLine(sim.Process->Out());
    EXPECT_EQ(device["result"], "complete") << device;
    EXPECT_EQ(device["pages"]["done"], kPages);
    EXPECT_EQ(device["bad_frames"], 0);
    EXPECT_EQ(device["line_warnings"], json::array()) << device;
    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["port"], server.Url());
    EXPECT_EQ(records[0]["result"], "complete");
    // ser2net on a pseudo-terminal never confirms DTR: said once, the run
    // going on as on a line without modem lines.
    std::ifstream trace(traceFile);
    std::size_t dtrNotes = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.find(" note ") != std::string::npos && line.find("did not confirm DTR") != std::string::npos) ++dtrNotes;
    }
    EXPECT_EQ(dtrNotes, GetParam().dtrNotes);
}

INSTANTIATE_TEST_SUITE_P(Servers, WholeUpdate, ::testing::Values(ServerCase{"rfc2217", 1}, ServerCase{"socket", 0}),
                         [](const auto& test) { return std::string(test.param.kind); });

// A loopback port that nothing listens on: taken from the system, then let go.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct RefusalCase {
    const char* name;
    std::string port;
    std::string says;  // in the one line on standard error and in the JSON
};

class PortRefused : public FlashOverNetwork, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PortRefused, EndsWithStatusThreeAndTheReason) {
    const RefusalCase& c = GetParam();
    auto flash = Flash(c.port, {"--open-timeout", "0"});
    ASSERT_EQ(flash->Wait(kRunMs), 3) << flash->Out() << flash->Err();
    EXPECT_NE(flash->Err().find(c.says), std::string::npos) << flash->Err();
    EXPECT_NE(flash->Err().find(c.port), std::string::npos) << flash->Err();
    const json result = json::parse(flash->Out());
    EXPECT_NE(result.dump().find(c.says), std::string::npos) << result;
}

// A label longer than DNS allows: the resolver refuses the name itself,
// without asking any server, so the test stays on this machine.
const std::string kNoSuchHost = std::string(70, 'a') + ".invalid";

INSTANTIATE_TEST_SUITE_P(
    Names, PortRefused,
    ::testing::Values(
        RefusalCase{"ConnectionRefused", "rfc2217://127.0.0.1:" + std::to_string(FreeLoopbackPort()),
                    "refused the connection"},
        RefusalCase{"UnknownHost", "rfc2217://" + kNoSuchHost + ":4000", "host " + kNoSuchHost + " not found"},
        RefusalCase{"PortOutOfRange", "socket://127.0.0.1:70000", "port number 70000 is out of range"},
        RefusalCase{"NoPortNumber", "rfc2217://127.0.0.1", "no port number"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FlashOverNetwork, SecondToolOnTheSameServerPortIsToldItIsBusy) {
    Simulator sim = StartSimulator(updateFile, {"--page-delay", "100", "--verbose"});
    Ser2net server("rfc2217", {sim.Port});
    auto first = Flash(server.Url());
    ASSERT_TRUE(sim.Process->WaitForOutput("request page 0", kStartMs)) << sim.Process->Err();

    auto second = StartFlash({"--port", server.Url(), "--file", updateFile, "--yes", "--open-timeout", "0"});
    EXPECT_EQ(second->Wait(kRunMs), 3) << second->Err();
    EXPECT_NE(second->Err().find("busy"), std::string::npos) << second->Err();
    // The first goes on undisturbed.
    EXPECT_EQ(first->Wait(kRunMs), 0) << first->Err();
}

TEST_F(FlashOverNetwork, ServerKilledMidRunEndsTheRunWithTheLineError) {
    Simulator sim = StartSimulator(updateFile, {"--page-delay", "100", "--verbose"});
    Ser2net server("rfc2217", {sim.Port});
    auto flash = Flash(server.Url());
    ASSERT_TRUE(sim.Process->WaitForOutput("request page 1", kStartMs)) << sim.Process->Err();

    const auto killed = std::chrono::steady_clock::now();
    server.KillServer();
    ASSERT_EQ(flash->Wait(kRunMs), 1) << flash->Out() << flash->Err();
    // At once, not after a device silence or an open timeout; the bound is
    // loose for a busy machine, the benchmark measures.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3));
    const json result = json::parse(flash->Out());
    EXPECT_EQ(result["result"], "incomplete");
    const std::string reason = result.value("line_error", "");
    EXPECT_NE(reason.find("127.0.0.1:" + std::to_string(server.Port()) + " closed the connection"), std::string::npos)
        << result;
    const auto records = LogRecords(logFile);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "incomplete");
}

}  // namespace
}  // namespace tkr::test
