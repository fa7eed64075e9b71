/*
 * Hands the front end's calls on to the process's standard streams through the platform layer,
 * keeping no state but the input reader, which ReadLine shares with DiscardTypedAhead.
 */
#include "cli/Terminal.h"

namespace tkr::cli {

std::ostream& ProcessTerminal::Out() { return platform::TextStream(platform::StandardStream::Output); }
std::ostream& ProcessTerminal::Err() { return platform::TextStream(platform::StandardStream::Error); }
bool ProcessTerminal::InputIsTerminal() const { return platform::IsTerminal(platform::StandardStream::Input); }
bool ProcessTerminal::ErrorIsTerminal() const { return platform::IsTerminal(platform::StandardStream::Error); }
int ProcessTerminal::ErrorColumns() const { return platform::TerminalColumns(platform::StandardStream::Error); }

bool ProcessTerminal::ErrorStalled(std::chrono::milliseconds patience) const {
    return platform::OutputStalled(platform::StandardStream::Error, patience);
}

// The call names no stream, so the wait is not narrowed here to what went to standard error.
bool ProcessTerminal::WaitWritten(int timeoutMs) { return platform::WaitTextWritten(timeoutMs); }

platform::InputResult ProcessTerminal::ReadLine(int timeoutMs, std::string& line) {
    return input_.ReadLine(timeoutMs, line);
}

}  // namespace tkr::cli
