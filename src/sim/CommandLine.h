#pragma once
// The simulator's command line.

#include <optional>
#include <string>

#include "sim/BskFile.h"
#include "sim/DeviceSimulator.h"

namespace tkr::sim {

struct Invocation {
    std::optional<std::string> MakeSample;  // write a sample file and stop
    SampleShape Sample;

    std::string Port;  // empty: a new pseudo-terminal
    std::string Link;  // symlink to the pseudo-terminal's slave
    std::string File;  // the update file the tool loaded
    SimConfig Config;  // Expected is left for the caller to read from File
    unsigned Runs = 1; // 0: until interrupted
    bool Json = false;
    bool Verbose = false;
    bool Quiet = false;
};

struct ParsedCommandLine {
    std::optional<Invocation> Run;  // empty: print Output and exit with ExitCode
    int ExitCode = 0;
    std::string Output;  // help or error text
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace tkr::sim
