#pragma once
// `tkr417-flash --port PORT --file FILE ...`: one whole update run on the
// terminal, the same run the window drives, through the real serial threads.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/CommandLine.h"
#include "cli/Terminal.h"
#include "os/SysResult.h"
#include "protocol/UpdateRun.h"

namespace tkr::cli {

// Returns the exit status. Bad file: status 2 before the port is touched.
int RunUpdate(const FlashOptions& options, Terminal& terminal);

// "complete", "partly-compatible" or "incomplete".
const char* ResultName(RunResult result);

// {"result", "message", "failure", "pages_sent", "bytes_sent", "seconds"}: the
// end text and failure text are null when there was none.
nlohmann::json OutcomeJson(const RunOutcome& outcome, double seconds);

// One line of JSON; text that is not valid UTF-8 (a system message may not
// be) is replaced rather than refused.
std::string JsonText(const nlohmann::json& object);

// What to try when a port does not open for `error`; empty when there is no
// advice.
std::string OpenFailureHint(const platform::SysResult& error);

}  // namespace tkr::cli
