#pragma once
// SIGINT, SIGTERM and SIGHUP at their default meaning while it exists, so a
// test that raises them does not depend on how the suite was started: a
// background job starts with SIGINT ignored, nohup with SIGHUP. POSIX only.

#include <csignal>
#include <iterator>

namespace tkr::test {

class DefaultRequestSignals {
public:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

    DefaultRequestSignals() {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &byDefault, &previous_[i]);
    }
    ~DefaultRequestSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    DefaultRequestSignals(const DefaultRequestSignals&) = delete;
    DefaultRequestSignals& operator=(const DefaultRequestSignals&) = delete;

private:
    struct sigaction previous_[std::size(kSignals)] {};
};

}  // namespace tkr::test
