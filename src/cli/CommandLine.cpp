#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#ifndef TKR417_VERSION
#define TKR417_VERSION "unknown"
#endif

namespace tkr::cli {

namespace {

// A whole, finite number of seconds within [0, max]; CLI11's own range check
// lets "nan" through and words its refusal for machines.
CLI::Validator SecondsUpTo(double max) {
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            double value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            const bool number = error == std::errc() && stop == end && std::isfinite(value);
            if (number && value >= 0 && value <= max) return {};
            return fmt::format("expected a number of seconds from 0 to {:g}, not '{}'", max, text);
        },
        "SEC");
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    FlashOptions options;
    CLI::App app{"Loads new software into a ТКР-417 device over a serial line, or inspects an update file.",
                 "tkr417-flash"};
    app.set_version_flag("--version", std::string("tkr417-flash ") + TKR417_VERSION);
    app.footer(
        "Several --port: one run per port, all at once. The version questions cannot be asked for one device\n"
        "among several: they are answered No unless --no-hardware-check / --no-software-check switch the check off.\n"
        "\n"
        "Exit status: 0 every run complete or partly compatible; 1 any run incomplete (failure, refused check,\n"
        "interrupted); 2 bad usage, an update file that does not load or a run log that cannot be written;\n"
        "3 a port did not open in time (the other ports still run).");

    auto* port = app.add_option("--port", options.Ports,
                                "Serial port of the device, e.g. /dev/ttyUSB0 or COM3; again for more devices at once")
                     ->type_name("PORT")
                     ->expected(1)
                     ->allow_extra_args(false)
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* file = app.add_option("--file", options.File, "Update file (.bsk) to load into the device")
                     ->type_name("FILE");
    auto* yes = app.add_flag("--yes", options.Yes, "Answer the start confirmation with Yes");
    auto* noHardware = app.add_flag("--no-hardware-check", options.NoHardwareCheck,
                                    "Start with the hardware version check switched off");
    auto* noSoftware = app.add_flag("--no-software-check", options.NoSoftwareCheck,
                                    "Start with the software version check switched off");
    auto* openTimeout = app.add_option("--open-timeout", options.OpenTimeoutSeconds,
                                       "Seconds to keep trying to open the port (default 10)")
                            ->type_name("SEC")
                            ->check(SecondsUpTo(86400));
    auto* wait = app.add_option("--wait", options.WaitSeconds,
                                "End the run when the device sends nothing for SEC seconds (default: wait)")
                     ->type_name("SEC")
                     ->check(SecondsUpTo(86400));
    app.add_flag("--json", options.Json, "Print one JSON object on standard output at the end");
    auto* trace = app.add_option("--trace", options.TraceFile,
                                 "Write every frame in and out to FILE (time in ms, direction, hex, summary)")
                     ->type_name("FILE");
    auto* repeat = app.add_flag("--repeat", options.Repeat,
                                "After every run, wait on the same port for the next device; Ctrl+C ends the waiting");
    auto* count = app.add_option("--count", options.Count, "With --repeat: stop after N runs per port")
                      ->type_name("N")
                      ->check(CLI::PositiveNumber)
                      ->needs(repeat);
    auto* log = app.add_option("--log", options.LogFile,
                               "Append one JSON line per finished run to FILE (times, port, file and its SHA-256, "
                               "device versions, result)")
                    ->type_name("FILE");
    std::string inspectFile;
    auto* inspect = app.add_option("--inspect", inspectFile, "Show what an update file holds and whether it loads")
                       ->type_name("FILE");
    bool listPorts = false;
    auto* list = app.add_flag("--list-ports", listPorts, "List the serial ports of this machine");

    for (auto* updateOnly : {port, file, yes, noHardware, noSoftware, openTimeout, wait, trace, repeat, count, log}) {
        updateOnly->excludes(inspect);
        updateOnly->excludes(list);
    }
    inspect->excludes(list);

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    ParsedCommandLine result;
    try {
        app.parse(reversed);
        if (*inspect) {
            options.Action = Mode::Inspect;
            options.File = inspectFile;
        } else if (listPorts) {
            options.Action = Mode::ListPorts;
        } else if (options.Ports.empty() || options.File.empty()) {
            throw CLI::ValidationError("--port and --file", "both are needed to run an update");
        } else {
            for (std::size_t k = 0; k < options.Ports.size(); ++k) {
                if (options.Ports[k].empty()) throw CLI::ValidationError("--port", "a port name is empty");
                for (std::size_t j = 0; j < k; ++j) {
                    if (options.Ports[j] == options.Ports[k]) {
                        throw CLI::ValidationError("--port", options.Ports[k] + " is given twice");
                    }
                }
            }
            if (options.Ports.size() > 1 && !options.TraceFile.empty()) {
                throw CLI::ValidationError("--trace", "traces a single port; give one --port");
            }
            options.Port = options.Ports.front();
        }
        result.Options = options;
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        const int status = app.exit(e, out, err);
        result.Status = status == static_cast<int>(CLI::ExitCodes::Success) ? kExitDone : kExitUsage;
        result.Output = out.str();
        result.Error = err.str();
        // What was parsed before the error is not to be trusted, only that --json was asked for.
        result.Json = std::find(args.begin(), args.end(), "--json") != args.end();
    }
    return result;
}

}  // namespace tkr::cli
