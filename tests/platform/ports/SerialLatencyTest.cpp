#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/PtyPair.h"
#include "ports/SerialLatency.h"

namespace tkr::platform {
namespace {

constexpr int kOtherFlag = 0x40;  // some flag of the driver's own, to be left alone

// Plays a driver's TIOCGSERIAL / TIOCSSERIAL: each call fails with the errno
// set for it; a set writes the flags the driver then reports.
class FakeDriver final : public SerialFlagsAccess {
public:
    SysResult GetFlags(int, int& reported) override {
        ++gets;
        if (getError != 0) return SysResult::Failure(getError, "get");
        reported = flags;
        return {};
    }
    SysResult SetFlags(int, int newFlags) override {
        ++sets;
        if (getError != 0) return SysResult::Failure(getError, "get");  // the real set reads the struct first
        if (setError != 0) return SysResult::Failure(setError, "set");
        flags = newFlags;
        return {};
    }

    int flags = kOtherFlag;
    int getError = 0;
    int setError = 0;
    int gets = 0;
    int sets = 0;
};

struct LatencyCase {
    const char* name;
    int flags;
    int getError;
    int setError;
    LowLatency::State state;
    int flagsWhileOpen;
};

class LowLatencyCases : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(LowLatencyCases, AsksWhereTheDriverCanAndLeavesTheFlagsAsFound) {
    const LatencyCase& c = GetParam();
    FakeDriver driver;
    driver.flags = c.flags;
    driver.getError = c.getError;
    driver.setError = c.setError;
    LowLatency latency(driver);

    latency.Request(3);
    EXPECT_EQ(latency.Current(), c.state);
    EXPECT_EQ(driver.flags, c.flagsWhileOpen);
    latency.Restore(3);
    EXPECT_EQ(driver.flags, c.flags);
}

using State = LowLatency::State;
INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatencyCases,
    ::testing::Values(
        LatencyCase{"UsbAdapter", kOtherFlag, 0, 0, State::On, kOtherFlag | kLowLatencyFlag},
        // Someone else asked before us: it stays on after we close.
        LatencyCase{"AlreadyLow", kOtherFlag | kLowLatencyFlag, 0, 0, State::AlreadyOn, kOtherFlag | kLowLatencyFlag},
        LatencyCase{"PseudoTerminal", kOtherFlag, ENOTTY, 0, State::Unsupported, kOtherFlag},
        LatencyCase{"UartRefusesTheSet", kOtherFlag, 0, EINVAL, State::Unsupported, kOtherFlag},
        LatencyCase{"NotPermitted", kOtherFlag, 0, EPERM, State::Refused, kOtherFlag}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LowLatency, ASecondRequestKeepsTheFlagsFoundFirst) {
    FakeDriver driver;
    LowLatency latency(driver);
    latency.Request(3);
    latency.Request(3);  // the line set up again on the open port
    latency.Restore(3);
    EXPECT_EQ(driver.flags, kOtherFlag);
    const int sets = driver.sets;
    latency.Restore(3);  // closing twice puts nothing back twice
    EXPECT_EQ(driver.sets, sets);
}

TEST(LowLatency, APulledAdapterIsNotWrittenTo) {
    FakeDriver driver;
    LowLatency latency(driver);
    latency.Request(3);
    driver.getError = EIO;
    const int sets = driver.sets;
    latency.Restore(3);
    EXPECT_EQ(driver.sets, sets);
    EXPECT_EQ(latency.Current(), State::NotAsked);
}

// What the fake's pseudo-terminal row stands for.
TEST(LowLatency, ARealPseudoTerminalHasNoSuchSetting) {
    test::PtyPair pty;
    const int fd = ::open(pty.SlaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LowLatency latency;
    latency.Request(fd);
    EXPECT_EQ(latency.Current(), State::Unsupported);
    EXPECT_EQ(latency.Error().Code(), ENOTTY);
    EXPECT_NE(latency.Error().Message().find(std::strerror(ENOTTY)), std::string::npos) << latency.Error().Message();
    latency.Restore(fd);
    ::close(fd);
}

}  // namespace
}  // namespace tkr::platform
