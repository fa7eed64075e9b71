#pragma once
// Why the port list is red, in the engineer's words: the line of the port
// list's tool tip that names the reason, as the terminal front end names it
// after a failed run.

#include <optional>
#include <string>

#include "os/SysResult.h"

namespace tkr::desktop {

// `lostLine`: the system's reason when the run lost the line (it wins, being
// the later event); else `lastOpenError`, the supervisor's last failed open.
// Two lines: the reason, then the system's own text.
std::string PortTroubleText(const platform::SysResult& lastOpenError, const std::optional<std::string>& lostLine);

}  // namespace tkr::desktop
