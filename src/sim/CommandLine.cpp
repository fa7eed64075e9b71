/*
 * Turns the arguments into either an Invocation to carry out or an exit code with the text to
 * print. CLI11 fills variables: plain settings mostly go straight into the Invocation, while
 * texts, times and options whose absence matters go into locals first. After parsing, the version
 * and frame texts are decoded, then the path splits into writing a sample or playing runs, and
 * only the latter copies the remaining locals into the configuration. Limits that depend on the
 * page count are left to ValidateConfig, since with --file that count comes from the file.
 */
#include "sim/CommandLine.h"

#include <sstream>

#include <CLI/CLI.hpp>

#include "sim/RunSummary.h"

namespace tkr::sim {

namespace {

// Printed by --help below the options. Nothing derives the exit statuses or the examples from the
// code, so a change to Outcome, to ExitCode or to an option's meaning has to be carried over here
// by hand.
constexpr const char* kFooter = R"(
The first line on stdout is the path of the line to open (the pseudo-terminal's
slave, or --port). At the end of each run a summary follows on stdout: text,
or with --json one JSON object on one line. Notes and errors go to stderr.
SIGINT or SIGTERM ends the run with its summary; --link is removed on exit.

The device waits until a tool has opened the line and switched off canonical
input and echo, then asks for pages 0 ... N-1 in turn, each reply checked, a
Progress message after each page. Without --file only checksums, page words,
flags and sizes are checked, the page size learned from the first reply.

Exit status:
  0  every page arrived correct
  1  the tool sent a wrong reply (checksum, page word or flags, size, content
     against --file), a reply nobody asked for, or answered page N + 1
  2  bad arguments, an unusable file, or no pseudo-terminal or tty
  3  a fault flag ended the run early as asked (--fail-at, --close-at,
     --beyond 1, --silent, --progress-past, --last-progress-after, a file of
     no pages) and every reply until then was correct
  4  no reply to a page after the retries, the tool closed the line during
     the run, or no tool set up the line within --attach-timeout
  5  interrupted by SIGINT or SIGTERM

Examples:
  tkr417-devsim --make-sample demo.bsk --pages 32 --words 128
  tkr417-devsim --file demo.bsk --link /tmp/tkr417-tty --json
  tkr417-devsim --file demo.bsk --noise 0.2 --split --bad-crc 0.1 --seed 7
  tkr417-devsim --file demo.bsk --runs 3 --hw 2.300.7,2.300.8 --sw 1.10.2.11
      (a crate of three devices on one line: each switches on once the tool
      has opened the line again; the second and third ask as 2.300.8)
)";

// Keeps an option that was left out apart from one that was given. For --attach-timeout the
// difference matters: no value makes Run() wait for a tool without a deadline, while a value of
// 500 becomes a 500 ms limit.
template <typename Number>
std::optional<std::chrono::milliseconds> AsMs(CLI::App& app, const char* name, Number value) {
    if (app.count(name) == 0) return std::nullopt;
    return std::chrono::milliseconds(value);
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    Invocation run;
    // Both references point into `run`, so CLI11 writes bound options straight into the final
    // object. They must not be used once `run` has been moved into the result.
    SimConfig& config = run.Config;
    FaultPlan& faults = config.Faults;

    CLI::App app{"ТКР-417 device simulator: the boot loader's end of the serial line.", "tkr417-devsim"};
    app.footer(kFooter);
    app.get_formatter()->column_width(34);

    // These initial values are the defaults in effect when an option is left out. The bracketed
    // defaults in the help texts below are typed by hand, so change both together.
    std::string sample, frame = "8N2";
    std::vector<std::string> hardware{"2.300.7"}, software{"1.10.2.11"};
    std::size_t pages = 16, words = 64;
    unsigned baud = 115200;
    long replyTimeout = 1000, pageDelay = 0, startDelay = 0, linger = 1000, attachTimeout = 0, splitGap = 30;
    // Zero is a meaningful argument for --fail-at and --close-at, so the value alone can't tell
    // whether the option was given; app.count() decides that after parsing.
    std::size_t failAt = 0, closeAt = 0, lastProgressAfter = 0;
    std::uint16_t progressPast = 0;
    unsigned beyond = 0;
    const std::string sampleGroup = "Sample file";
    const std::string lineGroup = "Line";
    const std::string deviceGroup = "Device";
    const std::string faultGroup = "Faults";
    const std::string outputGroup = "Output";

    app.add_option("--make-sample", sample, "Write an update file with random pages and stop")
        ->group(sampleGroup);
    app.add_option("--pages", pages, "Page count: of the sample, or to ask for without --file [16]")
        ->check(CLI::Range(std::size_t{0}, kMaxPages))->group(sampleGroup);
    app.add_option("--words", words, "Words a page: of the sample, or expected without --file [64 / learned]")
        ->check(CLI::Range(std::size_t{0}, kMaxWordsPerPage))->group(sampleGroup);
    app.add_option("--seed", config.Seed, "Seed of the sample's pages and of every fault [417]")->group(sampleGroup);

    auto* port = app.add_option("--port", run.Port, "Use this tty instead of a new pseudo-terminal")->group(lineGroup);
    app.add_option("--link", run.Link, "Symlink to the pseudo-terminal, removed on exit")
        ->excludes(port)->group(lineGroup);
    app.add_option("--baud", baud, "Line speed for pacing; 0: no pacing [115200]")->group(lineGroup);
    app.add_option("--frame", frame, "Character format, data bits, parity N/E/O/M/S, stop bits [8N2]")
        ->group(lineGroup);
    app.add_option("--attach-timeout", attachTimeout, "Give up when no tool sets up the line in time, ms [wait]")
        ->check(CLI::PositiveNumber)->group(lineGroup);
    app.add_option("--runs", run.Runs, "Update runs to play, each with a newly opened line; 0: until interrupted [1]")
        ->group(lineGroup);

    app.add_option("--hw", hardware,
                   "Hardware version MAJOR.MINOR.REV [2.300.7]; a list (2.300.7,2.300.8) gives each run's device its "
                   "own, the last one for the rest")
        ->delimiter(',')->group(deviceGroup);
    app.add_option("--sw", software,
                   "Software version A.B.C.D, parts 0-15 [1.10.2.11]; a list as for --hw")
        ->delimiter(',')->group(deviceGroup);
    app.add_flag("--loading", config.Loading, "Ask in loading mode (hardware major 0xFF): no version checks")
        ->group(deviceGroup);
    auto* file = app.add_option("--file", run.File, "The update file the tool loaded: every reply byte is checked")
        ->check(CLI::ExistingFile)->group(deviceGroup);
    app.add_option("--reply-timeout", replyTimeout, "Wait this long for a reply before asking again, ms [1000]")
        ->check(CLI::PositiveNumber)->group(deviceGroup);
    app.add_option("--retries", config.Retries, "Requests sent again for one page before giving up [5]")
        ->group(deviceGroup);
    app.add_option("--page-delay", pageDelay, "Flash write time after each page, ms [0]")
        ->check(CLI::NonNegativeNumber)->group(deviceGroup);
    app.add_option("--start-delay", startDelay, "From the tool's setup of the line to the first request, ms [0]")
        ->check(CLI::NonNegativeNumber)->group(deviceGroup);
    app.add_option("--linger", linger, "At the end, wait this long for the tool to close the line, ms [1000]")
        ->check(CLI::NonNegativeNumber)->group(deviceGroup);

    app.add_option("--noise", faults.NoiseRate, "Chance per frame of 1-8 random bytes before it, 0-1")
        ->check(CLI::Range(0.0, 1.0))->group(faultGroup);
    app.add_flag("--split", faults.Split, "Write every frame in 2-4 parts with gaps")->group(faultGroup);
    app.add_option("--split-gap", splitGap, "Gap between the parts of a split frame, ms [30]")
        ->check(CLI::NonNegativeNumber)->group(faultGroup);
    app.add_option("--bad-crc", faults.DamageRate, "Chance per page request of a damaged checksum, 0-1")
        ->check(CLI::Range(0.0, 1.0))->group(faultGroup);
    // No upper limit here: K must be below the page count, which may come from a file not read
    // yet. ValidateConfig checks it later, as it does for --close-at, --progress-past and
    // --last-progress-after.
    app.add_option("--fail-at", failAt, "Send DeviceFailure instead of the K-th request (from 0); exit 3")
        ->group(faultGroup);
    app.add_option("--beyond", beyond, "Before the last page ask page N (0: empty reply expected) or N + 1 (1: "
                                       "the tool must refuse; exit 3)")
        ->check(CLI::Range(0u, 1u))->group(faultGroup);
    app.add_option("--repeat", faults.RepeatRate, "Chance per page of its request sent twice back to back, 0-1")
        ->check(CLI::Range(0.0, 1.0))->group(faultGroup);
    app.add_option("--swap", faults.SwapRate, "Chance per page of being asked after the next one, 0-1")
        ->check(CLI::Range(0.0, 1.0))->group(faultGroup);
    app.add_flag("--silent", faults.Silent, "Never send anything; ends when the tool closes the line; exit 3")
        ->group(faultGroup);
    app.add_option("--close-at", closeAt, "Close the line right after the K-th request (cable pulled); exit 3")
        ->group(faultGroup);
    app.add_option("--progress-past", progressPast, "After page 0, report page P written (P from the page count to "
                                                    "4095), then stay silent; exit 3")
        ->group(faultGroup);
    app.add_option("--last-progress-after", lastProgressAfter, "After K pages, report the last page written, then "
                                                               "stay silent; exit 3")
        ->group(faultGroup);

    app.add_flag("--json", run.Json, "Summary as one JSON object on one line")->group(outputGroup);
    auto* verbose = app.add_flag("--verbose,-v", run.Verbose, "Every frame on stderr")->group(outputGroup);
    app.add_flag("--quiet,-q", run.Quiet, "Only errors on stderr")->excludes(verbose)->group(outputGroup);

    // Set up last because `port` and `file` must exist first. --file rules out --pages and --words
    // since DeviceSimulator takes both numbers from the file and would override them.
    app.get_option("--make-sample")->excludes(port)->excludes(file);
    app.get_option("--pages")->excludes(file);
    app.get_option("--words")->excludes(file);

    ParsedCommandLine result;
    std::ostringstream out;
    std::ostringstream err;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports a request for help as a ParseError too, with code 0 and its text on `out`.
        // Its other codes are folded into the one for SetupError, so callers see a single status
        // for bad arguments. Run stays empty, which tells the caller to print and leave.
        const int code = app.exit(error, out, err);
        result.ExitCode = code == 0 ? 0 : ExitCode(Outcome::SetupError);
        result.Output = out.str() + err.str();
        return result;
    }

    // Returns a copy of `result` whose Run is still empty, so each `return fail(...)` below ends
    // the parse before anything is carried out.
    const auto fail = [&](const std::string& text) {
        result.ExitCode = ExitCode(Outcome::SetupError);
        result.Output = text + "\nRun with --help for more information.\n";
        return result;
    };
    std::vector<HardwareVersion> hardwareList;
    // The first bad entry ends the parse. A list such as 2.300.7,2.300.8 becomes two entries in
    // the order given, and that order decides which run gets which version.
    for (const std::string& text : hardware) {
        const auto parsed = ParseHardwareVersion(text);
        if (!parsed) return fail("--hw: " + text + " is not MAJOR.MINOR.REV (0-255, 0-65535, 0-255)");
        hardwareList.push_back(*parsed);
    }
    std::vector<std::uint16_t> softwareList;
    for (const std::string& text : software) {
        const auto parsed = ParseSoftwareVersion(text);
        if (!parsed) return fail("--sw: " + text + " is not A.B.C.D with parts 0-15");
        softwareList.push_back(*parsed);
    }
    // The first version stands for the whole list where one is enough: in a sample file, and as
    // the configured version when no list is stored.
    const auto hw = std::optional<HardwareVersion>(hardwareList.front());
    const auto sw = std::optional<std::uint16_t>(softwareList.front());
    const auto format = ParseLineFormat(baud, frame);
    if (!format) return fail("--frame: " + frame + " is not like 8N2 (5-8 data bits, N/E/O/M/S, 1 or 2 stop bits)");

    if (!sample.empty()) {
        run.MakeSample = sample;
        // Positional initialisation: the order must follow the fields of SampleShape. The seed is
        // read through `config`, so this has to come before `run` is moved.
        run.Sample = SampleShape{pages, words, *hw, *sw, config.Seed};
        result.Run = std::move(run);
        return result;
    }

    config.Hardware = *hw;
    config.Software = *sw;
    // A list is stored only when it has more than one entry, because Run() replaces the configured
    // version whenever the list isn't empty. With two entries and three runs the devices use
    // entries 0, 1 and 1.
    if (hardwareList.size() > 1) config.HardwareByDevice = hardwareList;
    if (softwareList.size() > 1) config.SoftwareByDevice = softwareList;
    config.Line = *format;
    config.PageCount = pages;
    // Without --words the 64 meant for samples must not become an expectation: the simulator then
    // takes the page size from the first intact reply.
    if (app.count("--words") > 0) config.WordsPerPage = words;
    config.ReplyTimeout = std::chrono::milliseconds(replyTimeout);
    config.PageDelay = std::chrono::milliseconds(pageDelay);
    config.StartDelay = std::chrono::milliseconds(startDelay);
    config.Linger = std::chrono::milliseconds(linger);
    config.AttachTimeout = AsMs(app, "--attach-timeout", attachTimeout);
    faults.SplitGap = std::chrono::milliseconds(splitGap);
    // Copied only when given, since a present value switches the fault on. `--fail-at 0` thus
    // sends DeviceFailure before any page is asked, whereas leaving it out sends none.
    if (app.count("--fail-at") > 0) faults.FailAt = failAt;
    if (app.count("--close-at") > 0) faults.CloseAt = closeAt;
    if (app.count("--beyond") > 0) faults.BeyondOffset = beyond;
    if (app.count("--progress-past") > 0) faults.ProgressPast = progressPast;
    if (app.count("--last-progress-after") > 0) faults.LastProgressAfter = lastProgressAfter;
    result.Run = std::move(run);
    return result;
}

}  // namespace tkr::sim
