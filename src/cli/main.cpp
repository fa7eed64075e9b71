#include <exception>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/FlashMain.h"
#include "files/Console.h"

int main(int argc, char** argv) {
    tkr::platform::PrepareConsole();
    tkr::cli::ProcessTerminal terminal;
    try {
        return tkr::cli::FlashMain(tkr::platform::CommandLineArguments(argc, argv), terminal);
    } catch (const std::exception& e) {
        // Nothing is expected to escape; if something does, the update did not happen.
        tkr::platform::TextStream(tkr::platform::StandardStream::Error) << "tkr417-flash: " << e.what() << std::endl;
        return tkr::cli::kExitIncomplete;
    }
}
