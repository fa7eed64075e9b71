#pragma once
// Everything tkr417-flash does, callable in-process: the program's main and
// the tests both go through here.

#include <string>
#include <vector>

#include "cli/Terminal.h"

namespace tkr::cli {

// `args` without the program name; returns the exit status (see CommandLine.h).
int FlashMain(const std::vector<std::string>& args, Terminal& terminal);

}  // namespace tkr::cli
