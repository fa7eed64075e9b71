#pragma once
// Yes/no questions on the terminal. While the engineer thinks, the main
// thread keeps serving the worker threads' synchronous calls, as the window's
// modal boxes do; a helper thread reads standard input meanwhile.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/Terminal.h"
#include "threads/MainThread.h"

namespace tkr::cli {

// y, yes, д, да → Yes; n, no, н, нет → No, in either case; anything else: no answer.
std::optional<bool> ParseAnswer(std::string_view line);

// Prints `question` to `text` and waits for an answer typed after it was
// shown, asking again after anything that is not one. No: standard input is not a terminal, the input
// has ended, or `cancelled` returned true (checked whenever the dispatcher's
// waiter is woken).
bool AskOnTerminal(Terminal& terminal, std::ostream& text, platform::MainThreadDispatcher& dispatcher,
                   const std::string& question, const std::function<bool()>& cancelled);

}  // namespace tkr::cli
