/*
 * Turns the argument list into a FlashOptions, or into texts and an exit status when there is
 * nothing to run. CLI11 checks single options and the pairs that exclude each other; the code
 * after parse() then picks the mode and checks what only the options together can show. Refused
 * arguments, whether CLI11 or this code objects, travel as a CLI::ParseError to the one catch
 * block, as do help and version. The caller tells the two outcomes apart by whether Options is
 * set.
 */
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <string_view>

#include "cli/OutputPaths.h"

#ifndef TKR417_VERSION
// Used when the build defines no version, so that --version still prints a line.
#define TKR417_VERSION "unknown"
#endif

namespace tkr::cli {

namespace {

// A finite number of seconds within [0, max], or above 0 when `zero` is
// refused; CLI11's own range check lets "nan" through and words its refusal
// for machines.
CLI::Validator Seconds(double max, bool zero) {
    // A validator returns an empty string to accept and the complaint otherwise. With max 86400
    // and zero false, the text 0 yields "expected a number of seconds above 0 up to 86400, not
    // '0'".
    return CLI::Validator(
        [max, zero](std::string& text) -> std::string {
            double value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            // The test stop == end refuses trailing characters, as in 10s, and isfinite refuses
            // inf and nan, which from_chars reads as numbers.
            const bool number = error == std::errc() && stop == end && std::isfinite(value);
            if (number && (zero ? value >= 0 : value > 0) && value <= max) return {};
            return fmt::format("expected a number of seconds {} to {:g}, not '{}'", zero ? "from 0" : "above 0 up",
                               max, text);
        },
        "SEC");
}

// CLI11's refusal of 0 quotes the largest double as the range.
CLI::Validator WholeNumberFromOne(const char* what) {
    // The lambda keeps only the pointer, so the text behind it must outlive the validator; a
    // string literal does.
    return CLI::Validator(
        [what](std::string& text) -> std::string {
            unsigned value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            // from_chars takes no minus sign for an unsigned and reports a number too large for it
            // as an error, so -1 and 5000000000 are refused as well as 0. A Count of 0 means no
            // limit, which the user gets by leaving --count out.
            if (error == std::errc() && stop == end && value >= 1) return {};
            return fmt::format("expected a whole number of {} from 1 to {}, not '{}'", what,
                               std::numeric_limits<unsigned>::max(), text);
        },
        "N");
}

// The name of a long option as it stands in an argument ("--file=a" is --file).
std::string_view OptionName(std::string_view arg) {
    if (!arg.starts_with("--")) return {};
    // Without an equals sign find() gives npos, and substr() keeps the whole argument.
    return arg.substr(0, arg.find('='));
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    // CLI11 writes into this object through references while parsing, so it is declared before the
    // app and outlives it.
    FlashOptions options;
    CLI::App app{"Loads new software into a ТКР-417 device over a serial line, or inspects an update file.",
                 "tkr417-flash"};
    app.set_version_flag("--version", std::string("tkr417-flash ") + TKR417_VERSION);
    app.footer(
        "Several --port: one run per port, all at once. The version questions cannot be asked for one device\n"
        "among several: they are answered No unless --no-hardware-check / --no-software-check switch the check off.\n"
        "\n"
        "A port on another machine, through a serial device server or ser2net: rfc2217://HOST:PORT sets the line\n"
        "(115200 8N2), DTR and RTS through the server; socket://HOST:PORT is raw TCP: the line settings are the\n"
        "server's and there is no DTR. HOST is a name, an IPv4 address or an IPv6 address in brackets. Both are\n"
        "plain text without authentication: use them on a trusted network or through an SSH tunnel.\n"
        "\n"
        "Exit status: 0 every run complete or partly compatible (with --repeat also when Ctrl+C only ended\n"
        "waits for the next device); 1 any run incomplete (failure, refused check, interrupted) or no run at all;\n"
        "2 bad usage, an update file that does not load or a run log that cannot be written;\n"
        "3 a port did not open in time (the other ports still run).");

    // One value per --port, with the values of all occurrences collected in order: --port a --port
    // b gives two entries, and a stray word after a port name is not taken as another port.
    auto* port = app.add_option("--port", options.Ports,
                                "Serial port of the device, e.g. /dev/ttyUSB0, COM3 or rfc2217://host:4000; again for more devices at once")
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
                            ->check(Seconds(86400, true));
    // 0 is refused here but allowed for --open-timeout: a silence limit of 0 would be reached the
    // moment the port opens.
    auto* wait = app.add_option("--wait", options.WaitSeconds,
                                "End the run when the device sends nothing for SEC seconds (default: wait)")
                     ->type_name("SEC")
                     ->check(Seconds(86400, false));
    app.add_flag("--json", options.Json, "Print one JSON object on standard output at the end");
    auto* trace = app.add_option("--trace", options.TraceFile,
                                 "Write every frame in and out to FILE (time in ms, direction, hex, summary)")
                     ->type_name("FILE");
    auto* repeat = app.add_flag("--repeat", options.Repeat,
                                "After every run, wait on the same port for the next device; Ctrl+C ends the waiting");
    auto* count = app.add_option("--count", options.Count, "With --repeat: stop after N runs per port")
                      ->type_name("N")
                      ->check(WholeNumberFromOne("runs"))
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

    // --json is not in this list because inspecting a file and listing ports can print JSON too.
    for (auto* updateOnly : {port, file, yes, noHardware, noSoftware, openTimeout, wait, trace, repeat, count, log}) {
        updateOnly->excludes(inspect);
        updateOnly->excludes(list);
    }
    inspect->excludes(list);

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    ParsedCommandLine result;
    try {
        // CLI11 would say "At Most 1 required but received 2"; which one the
        // user meant cannot be guessed. Flags may be repeated: they mean the same.
        for (const CLI::Option* option : app.get_options()) {
            // Flags expect no value, so their minimum is 0 and they are passed over; --port may
            // come several times.
            if (option == port || option->get_expected_min() == 0) continue;
            for (const std::string& name : option->get_lnames()) {
                const std::string flag = "--" + name;
                // Counts in the raw arguments before parse() runs, so this message comes ahead of
                // CLI11's: --file a --file=b counts 2 for --file.
                if (std::count_if(args.begin(), args.end(), [&](const std::string& a) { return OptionName(a) == flag; }) > 1) {
                    throw CLI::ValidationError(flag, "given more than once; give it once");
                }
            }
        }
        app.parse(reversed);
        // Asks whether the option was given. The excludes() calls have already refused the update
        // options beside it, so File is free to carry the name.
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
                // Each name is compared with those before it: for a, b, a the third matches the
                // first at k = 2, j = 0.
                for (std::size_t j = 0; j < k; ++j) {
                    if (options.Ports[j] == options.Ports[k]) {
                        throw CLI::ValidationError("--port", options.Ports[k] + " is given twice");
                    }
                }
            }
            if (options.Ports.size() > 1 && !options.TraceFile.empty()) {
                throw CLI::ValidationError("--trace", "traces a single port; give one --port");
            }
            // An empty name would quietly mean "no log" or "no trace".
            if (*trace && options.TraceFile.empty()) throw CLI::ValidationError("--trace", "the file name is empty");
            if (*log && options.LogFile.empty()) throw CLI::ValidationError("--log", "the file name is empty");
            // Reached only once a trace or log name that was given is known not to be empty.
            if (const auto conflict = FindOutputConflict(options)) {
                throw CLI::ValidationError(conflict->Option, conflict->Reason);
            }
            // Ports is not empty on this path, so front() is valid. The other two modes leave Port
            // empty.
            options.Port = options.Ports.front();
        }
        // Reached only when nothing threw; after an error Options stays empty, which tells the
        // caller to print the texts and exit.
        result.Options = options;
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        // CLI11 raises help and version as exceptions with the Success code, and exit() writes
        // their text to out and errors to err. Its other codes, such as 105 for a failed
        // validation, all become kExitUsage, which keeps the statuses within the documented set.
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
