#include "cli/Terminal.h"

#include <iostream>

namespace tkr::cli {

std::ostream& ProcessTerminal::Out() { return std::cout; }
std::ostream& ProcessTerminal::Err() { return std::cerr; }
bool ProcessTerminal::InputIsTerminal() const { return platform::IsTerminal(platform::StandardStream::Input); }
bool ProcessTerminal::ErrorIsTerminal() const { return platform::IsTerminal(platform::StandardStream::Error); }

platform::InputResult ProcessTerminal::ReadLine(int timeoutMs, std::string& line) {
    return input_.ReadLine(timeoutMs, line);
}

}  // namespace tkr::cli
