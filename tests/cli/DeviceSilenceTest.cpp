// --wait: when the silence that ends a run began, on a clock that moves only when told.

#include <gtest/gtest.h>

#include "cli/DeviceSilence.h"

namespace tkr::cli {
namespace {

using namespace std::chrono_literals;
using Clock = DeviceSilence::Clock;

const Clock::time_point kOpened = Clock::time_point{} + 1h;

struct SilenceCase {
    const char* name;
    std::optional<double> wait;
    bool repeat;
    // Messages counted so far, looked at that long after the opening.
    std::vector<std::pair<std::size_t, Clock::duration>> looks;
    std::optional<Clock::duration> deadline;  // after the opening; none: no end for silence
};

class Silence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(Silence, EndsTheWaitAtTheTimeAsked) {
    const SilenceCase& c = GetParam();
    DeviceSilence silence(c.wait, c.repeat);
    silence.RunStarted();
    EXPECT_FALSE(silence.Deadline()) << "before the port opened";
    silence.PortOpened(kOpened);
    for (const auto& [messages, after] : c.looks) silence.Messages(messages, kOpened + after);
    const auto deadline = silence.Deadline();
    ASSERT_EQ(deadline.has_value(), c.deadline.has_value());
    if (deadline) {
        EXPECT_EQ(*deadline - kOpened, *c.deadline);
    }

    // A new run starts its silence afresh, at its own opening.
    silence.RunStarted();
    EXPECT_FALSE(silence.Deadline());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Silence,
    ::testing::Values(
        SilenceCase{"WithoutWaitNever", std::nullopt, false, {{3, 1s}}, std::nullopt},
        // Not a whole read limit later: the silence counts from the opening itself.
        SilenceCase{"SilentDeviceFromTheOpening", 0.1, false, {}, 100ms},
        SilenceCase{"NothingNewKeepsTheOpening", 2.0, false, {{0, 1650ms}, {0, 3300ms}}, 2s},
        SilenceCase{"FromTheLastMessage", 2.0, false, {{1, 500ms}, {4, 1200ms}, {4, 3000ms}}, 3200ms},
        SilenceCase{"RepeatWaitsForTheNextDeviceWithoutEnd", 0.5, true, {{0, 10s}}, std::nullopt},
        SilenceCase{"RepeatCountsFromTheFirstMessage", 0.5, true, {{0, 10s}, {1, 12s}}, 12500ms}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tkr::cli
