// tkr417-devsim: plays a ТКР-417 boot loader on a pseudo-terminal or a tty.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "sim/BskFile.h"
#include "sim/CommandLine.h"
#include "sim/DeviceSimulator.h"
#include "sim/PosixLine.h"
#include "sim/SimError.h"

namespace {

using namespace tkr::sim;

// Starts the program's messages on stderr; stdout is kept for the line's path and the summaries.
constexpr const char* kName = "tkr417-devsim: ";

// The --link symlink, for as long as the program runs. A link left by a
// killed run is replaced; anything that is not a symlink is left alone.
class LinkGuard {
public:
    LinkGuard(std::string link, const std::string& target) : link_(std::move(link)) {
        // With no link asked for, target_ stays empty and the destructor does nothing.
        if (link_.empty()) return;
        namespace fs = std::filesystem;
        std::error_code error;
        // symlink_status looks at the link itself, so one whose target is gone is still found and
        // replaced.
        const auto status = fs::symlink_status(link_, error);
        if (fs::is_symlink(status)) {
            // A failed removal needs no check of its own: the old link is then in the way, and
            // create_symlink reports the error.
            fs::remove(link_, error);
        } else if (fs::exists(status)) {
            throw SimError("--link " + link_ + " exists and is not a symlink; not replacing it");
        }
        fs::create_symlink(target, link_, error);
        if (error) throw SimError("cannot create the link " + link_ + ": " + error.message());
        // Set only once the link exists, this marks it as ours to remove.
        target_ = target;
    }
    ~LinkGuard() {
        if (target_.empty()) return;
        std::error_code error;
        // Only our own link: another simulator may have taken the name since.
        if (std::filesystem::read_symlink(link_, error) == target_) std::filesystem::remove(link_, error);
    }
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

private:
    std::string link_;
    std::string target_;
};

int MakeSampleFile(const Invocation& run) {
    const BskContent content = MakeSample(run.Sample);
    WriteBsk(*run.MakeSample, content);
    if (!run.Quiet) {
        std::cerr << kName << "wrote " << *run.MakeSample << ": " << content.Pages.size() << " pages of "
                  << content.WordsPerPage << " words, hardware " << HardwareText(run.Sample.Hardware) << ", software "
                  << SoftwareText(run.Sample.Software) << "\n";
    }
    return 0;
}

// Sets up the line once, then plays run after run on it. The result is the exit code of the first
// run that did not complete, or 0.
int Simulate(Invocation& run) {
    // The expected content and the settings are checked first, so a bad file ends the program
    // before a line is opened.
    if (!run.File.empty()) run.Config.Expected = ReadBsk(run.File);
    ValidateConfig(run.Config);

    // Line and clock hold a pointer to the interrupter, so it is declared before them and
    // destroyed after them.
    Interrupter interrupter;
    interrupter.CatchSignals();
    std::unique_ptr<DeviceLine> line;
    std::string path;
    if (run.Port.empty()) {
        auto pty = std::make_unique<PtyLine>(&interrupter);
        path = pty->SlavePath();
        line = std::move(pty);
    } else {
        line = std::make_unique<TtyLine>(run.Port, run.Config.Line, &interrupter);
        path = run.Port;
    }
    // Declared after the line, the link is removed before the line is destroyed.
    LinkGuard link(run.Link, path);
    // The path is the first line on stdout, and endl flushes it so that a script reading a pipe
    // gets it before the wait for a tool begins.
    std::cout << path << std::endl;
    if (!run.Quiet) {
        std::cerr << kName << "waiting for a tool on " << (run.Link.empty() ? path : run.Link + " -> " + path) << "\n";
    }

    SteadyClock clock(&interrupter);
    SimEvents events;
    if (!run.Quiet) events.Note = [](const std::string& text) { std::cerr << kName << text << "\n"; };
    if (run.Verbose) events.Trace = [](const std::string& text) { std::cerr << kName << text << "\n"; };
    DeviceSimulator simulator(run.Config, *line, clock, events);

    int exitCode = 0;
    // Until one summary is out, an interrupted wait is still reported and gives its exit code.
    bool reported = false;
    for (unsigned index = 0; run.Runs == 0 || index < run.Runs; ++index) {
        const RunSummary summary = simulator.Run(index > 0);
        // Waiting for the next tool is how --runs 0 ends; that wait is no run.
        if (reported && !summary.Started && summary.Result == Outcome::Interrupted) break;
        // Each summary is one line of JSON, flushed at once, so a reader can follow the runs as
        // they end.
        if (run.Json) {
            std::cout << SummaryJson(summary).dump() << std::endl;
        } else {
            std::cout << SummaryText(summary) << std::flush;
        }
        if (summary.Result != Outcome::Complete) {
            std::cerr << kName << OutcomeName(summary.Result) << ": " << summary.Reason << "\n";
        }
        // The first failure wins: runs that end with 0, 4 and 1 make the program return 4.
        if (exitCode == 0) exitCode = ExitCode(summary.Result);
        reported = true;
        // With CloseAt set the loop ends after its first run, whatever the number of runs asked
        // for.
        if (summary.Result == Outcome::Interrupted || run.Config.Faults.CloseAt) break;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of our stdout that goes away must not kill the run.
    signal(SIGPIPE, SIG_IGN);
    ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    // Without a run there is only text to print: to stdout when the exit code is 0, else to
    // stderr.
    if (!parsed.Run) {
        (parsed.ExitCode == 0 ? std::cout : std::cerr) << parsed.Output;
        return parsed.ExitCode;
    }
    // Catching here unwinds Simulate first, so a link it made is removed before the program exits
    // with the setup error's code.
    try {
        return parsed.Run->MakeSample ? MakeSampleFile(*parsed.Run) : Simulate(*parsed.Run);
    } catch (const SimError& error) {
        std::cerr << kName << error.what() << "\n";
        return ExitCode(Outcome::SetupError);
    }
}
