// The system's requests to end the program reach the watch's descriptor and
// nothing else; requests the process was started to ignore stay ignored.

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>

#include "platform/Termination.h"

namespace tkr::platform {
namespace {

bool Readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

void (*HandlerOf(int number))(int) {
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    return current.sa_handler;
}

TEST(TerminationWatchTest, EachRequestMarksTheDescriptorUntilTaken) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        TerminationWatch watch;
        ASSERT_GE(watch.Descriptor(), 0);
        EXPECT_FALSE(watch.Take());
        ASSERT_EQ(::raise(number), 0);  // the process lives on
        EXPECT_TRUE(Readable(watch.Descriptor())) << number;
        ASSERT_EQ(::raise(number), 0);
        EXPECT_TRUE(watch.Take());
        EXPECT_FALSE(Readable(watch.Descriptor()));
        EXPECT_FALSE(watch.Take());
    }
}

TEST(TerminationWatchTest, IgnoredRequestsStayIgnoredAndOthersGetTheirMeaningBack) {
    const auto hangUp = ::signal(SIGHUP, SIG_IGN);
    const auto terminate = HandlerOf(SIGTERM);
    {
        TerminationWatch watch;
        EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_FALSE(watch.Take());
        EXPECT_NE(HandlerOf(SIGTERM), terminate);
    }
    EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
    EXPECT_EQ(HandlerOf(SIGTERM), terminate);
    ::signal(SIGHUP, hangUp);
}

}  // namespace
}  // namespace tkr::platform
