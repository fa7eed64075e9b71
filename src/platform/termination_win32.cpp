#include "platform/Termination.h"

namespace tkr::platform {

// Windows ends a session by closing the windows, which the window toolkit
// delivers as a close of the main window; there is nothing to watch here.
TerminationWatch::TerminationWatch(KeepIgnored) {}
TerminationWatch::~TerminationWatch() = default;

bool TerminationWatch::Take() { return false; }

}  // namespace tkr::platform
