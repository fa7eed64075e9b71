#include <exception>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/FlashMain.h"
#include "files/Console.h"

namespace {
constexpr int kLastWordsMs = 1000;
}  // namespace

int main(int argc, char** argv) {
    tkr::platform::PrepareConsole();
    tkr::cli::ProcessTerminal terminal;
    int status = tkr::cli::kExitIncomplete;
    try {
        status = tkr::cli::FlashMain(tkr::platform::CommandLineArguments(argc, argv), terminal);
    } catch (const std::exception& e) {
        // Nothing is expected to escape; if something does, the update did not happen.
        tkr::platform::TextStream(tkr::platform::StandardStream::Error) << "tkr417-flash: " << e.what() << std::endl;
    }
    // The last words go out on the streams' own thread; a reader that has
    // stopped reading for good does not keep the program.
    tkr::platform::WaitTextWritten(kLastWordsMs);
    return status;
}
