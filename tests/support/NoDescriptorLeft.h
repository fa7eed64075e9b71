#pragma once
// Runs `make` while the process may open no further descriptor, so that what
// it creates is refused the way a process at its limit is refused.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tkr::test {

template <typename Make>
void WithNoDescriptorLeft(Make&& make) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    make();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace tkr::test
