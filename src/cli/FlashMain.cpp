#include "cli/FlashMain.h"

#include <nlohmann/json.hpp>

#include "os/ErrorText.h"
#include "cli/CommandLine.h"
#include "cli/Inspect.h"
#include "cli/PortTable.h"
#include "cli/UpdateCommand.h"
#include "image/UpdateFile.h"
#include "threads/Event.h"
#include "ports/PortList.h"

namespace tkr::cli {

namespace {

int InspectFile(const FlashOptions& options, Terminal& terminal) {
    TUpdateImage image;
    const LoadResult loaded = ReadUpdateFile(options.File, image);
    if (!loaded) {
        const std::string message = WithFullStop(loaded.Message);
        terminal.Err() << message << std::endl;
        if (options.Json) terminal.Out() << JsonText({{"loads", false}, {"error", message}}) << std::endl;
        return kExitUsage;
    }
    const FileSummary summary = Summarize(image);
    if (options.Json) {
        terminal.Out() << JsonText(SummaryJson(summary)) << std::endl;
    } else {
        terminal.Out() << SummaryText(options.File, summary) << std::flush;
    }
    return kExitDone;
}

int ListPorts(const FlashOptions& options, Terminal& terminal) {
    const std::vector<platform::PortInfo> ports = platform::DescribeSerialPorts();
    if (options.Json) {
        terminal.Out() << JsonText(PortsJson(ports)) << std::endl;
    } else {
        terminal.Out() << PortTableText(ports) << std::flush;
    }
    return kExitDone;
}

int Dispatch(const ParsedCommandLine& parsed, Terminal& terminal) {
    terminal.Out() << parsed.Output << std::flush;
    terminal.Err() << parsed.Error << std::flush;
    if (!parsed.Options) {
        if (parsed.Json && parsed.Status == kExitUsage) {
            terminal.Out() << JsonText({{"error", parsed.Error.substr(0, parsed.Error.find('\n'))}}) << std::endl;
        }
        return parsed.Status;
    }
    const FlashOptions& options = *parsed.Options;
    switch (options.Action) {
        case Mode::Inspect: return InspectFile(options, terminal);
        case Mode::ListPorts: return ListPorts(options, terminal);
        case Mode::Update: break;
    }
    return RunUpdate(options, terminal);
}

}  // namespace

int FlashMain(const std::vector<std::string>& args, Terminal& terminal) {
    const ParsedCommandLine parsed = ParseCommandLine(args);
    int status = Dispatch(parsed, terminal);
    // The help, a summary or the port list is the whole answer: it is waited
    // for as any program's output is (an interrupt still ends the program).
    // An update has waited for its own texts as long as it could.
    const bool update = parsed.Options && parsed.Options->Action == Mode::Update;
    if (!update) terminal.WaitWritten(platform::kInfinite);
    // Texts go out on their own thread: whether they could not is known
    // once they have been tried, and the flush tells the stream.
    terminal.Out().flush();
    if (!terminal.Out()) {
        // An update's status still tells what became of it, only the words
        // are gone; the help, a file's summary or the port list is the
        // whole answer, and it did not arrive.
        const bool answerLost = !parsed.Options || parsed.Options->Action != Mode::Update;
        if (answerLost && status == kExitDone) status = kExitUsage;
        terminal.Err() << "tkr417-flash: standard output was closed or could not be written; what was meant for it "
                          "is lost (exit status "
                       << status << ")."
                       << std::endl;
    }
    return status;
}

}  // namespace tkr::cli
