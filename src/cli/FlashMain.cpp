#include "cli/FlashMain.h"

#include <nlohmann/json.hpp>

#include "platform/ErrorText.h"
#include "cli/CommandLine.h"
#include "cli/Inspect.h"
#include "cli/PortTable.h"
#include "cli/UpdateCommand.h"
#include "image/UpdateFile.h"
#include "platform/PortList.h"

namespace tkr::cli {

namespace {

int InspectFile(const FlashOptions& options, Terminal& terminal) {
    TUpdateImage image;
    const LoadResult loaded = ReadUpdateFile(options.File, image);
    if (!loaded) {
        terminal.Err() << WithFullStop(loaded.Message) << std::endl;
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

}  // namespace

int FlashMain(const std::vector<std::string>& args, Terminal& terminal) {
    const ParsedCommandLine parsed = ParseCommandLine(args);
    terminal.Out() << parsed.Output << std::flush;
    terminal.Err() << parsed.Error << std::flush;
    if (!parsed.Options) return parsed.Status;
    const FlashOptions& options = *parsed.Options;
    switch (options.Action) {
        case Mode::Inspect: return InspectFile(options, terminal);
        case Mode::ListPorts: return ListPorts(options, terminal);
        case Mode::Update: break;
    }
    return RunUpdate(options, terminal);
}

}  // namespace tkr::cli
