#pragma once
// The command line of tkr417-flash. Scripts call it, so its options and
// exit statuses are a contract:
//   tkr417-flash --port PORT [--port PORT ...] --file FILE [--yes] [--no-hardware-check]
//                [--no-software-check] [--open-timeout SEC] [--wait SEC] [--json] [--trace FILE]
//                [--repeat [--count N]] [--log FILE]
//   tkr417-flash --inspect FILE [--json]
//   tkr417-flash --list-ports [--json]
//   tkr417-flash --help | --version

#include <optional>
#include <string>
#include <vector>

namespace tkr::cli {

enum ExitStatus : int {
    kExitDone = 0,        // complete or partly-compatible
    kExitIncomplete = 1,  // a failure text, device failure, a refused check, interrupted
    kExitUsage = 2,       // bad usage, an update file that does not load, a log that cannot be written
    kExitPortFailed = 3,  // a port did not open within --open-timeout
};

enum class Mode { Update, Inspect, ListPorts };

struct FlashOptions {
    Mode Action = Mode::Update;
    std::string Port;                // the first of Ports
    std::vector<std::string> Ports;  // each gets a run of its own, all at once
    std::string File;  // the update file, also the one --inspect reads
    bool Yes = false;
    bool NoHardwareCheck = false;
    bool NoSoftwareCheck = false;
    double OpenTimeoutSeconds = 10;
    // Once the port is open, end the run when the device has sent nothing
    // for this long; empty: wait for the device or an interrupt, as the
    // window does.
    std::optional<double> WaitSeconds;
    bool Json = false;
    std::string TraceFile;  // empty: no trace; only with a single port
    bool Repeat = false;    // each port waits for the next device after every run
    unsigned Count = 0;     // with Repeat: runs per port; 0: until interrupted
    std::string LogFile;    // empty: no run log
};

struct ParsedCommandLine {
    std::optional<FlashOptions> Options;  // empty: print the texts below and exit
    int Status = kExitDone;
    std::string Output;  // help or version, for standard output
    std::string Error;   // the usage error, for standard error
    bool Json = false;   // without Options: --json was among the arguments
};

// `args` without the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace tkr::cli
