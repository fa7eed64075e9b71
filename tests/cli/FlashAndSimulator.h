#pragma once
// tkr417-flash and tkr417-devsim as scripts run them: child processes, the
// simulator on a pseudo-terminal of its own. Linux only, like the simulator.

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/ChildProcess.h"

namespace tkr::test {

using Args = std::vector<std::string>;

// Limits only: every wait ends as soon as what it waits for has happened.
inline constexpr int kStartMs = 10000;
inline constexpr int kRunMs = 60000;

struct Simulator {
    std::unique_ptr<ChildProcess> Process;
    std::string Port;  // the pseudo-terminal it named
};

// A simulator checking every reply byte against `file`, once it has named its line.
inline Simulator StartSimulator(const std::string& file, const Args& extra) {
    Args args{TKR_DEVSIM_BIN, "--file", file, "--json", "--reply-timeout", "300"};
    args.insert(args.end(), extra.begin(), extra.end());
    Simulator sim{std::make_unique<ChildProcess>(args), {}};
    EXPECT_TRUE(sim.Process->WaitForOutput("\n", kStartMs)) << sim.Process->Err();
    sim.Port = sim.Process->Out().substr(0, sim.Process->Out().find('\n'));
    return sim;
}

// tkr417-flash with `args`.
inline std::unique_ptr<ChildProcess> StartFlash(const Args& args, ChildStart start = {}) {
    Args all{TKR_FLASH_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(all, start);
}

// The last line of `text` that is not empty, as JSON.
inline nlohmann::json LastJsonLine(const std::string& text) {
    const auto end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const auto start = text.rfind('\n', end);
    const auto first = start == std::string::npos ? 0 : start + 1;
    return nlohmann::json::parse(text.substr(first, end - first + 1));
}

// Every line of a run log; a torn line fails the test here.
inline std::vector<nlohmann::json> LogRecords(const std::string& path) {
    std::ifstream in(path);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
}

}  // namespace tkr::test
