#pragma once
// The system's requests to end the program (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT: a logout, kill, the interrupt and quit keys, a closed terminal; on Windows the console's
// Ctrl+C, Ctrl+Break and close), made an event that a main loop waits on like
// any other, so that the program ends the orderly way from its own main
// thread. The one way both front ends hear of them: the window's loop watches
// the event's descriptor, the terminal's dispatcher the event (InterruptWatch,
// Console.h).
//
// Thread rules: one watch per process, created and destroyed on the thread
// that reads it. The POSIX signal handler only writes to the event's eventfd,
// which a handler may do; the Windows console handler, on a thread the system
// starts for it, only signals the event.

#include "threads/Event.h"
#include "os/SysResult.h"

namespace tkr::platform {

// Which requests the process was started to ignore stay ignored (POSIX).
enum class KeepIgnored {
    All,
    // nohup's SIGHUP only: a shell starts a background job with SIGINT
    // ignored, and a script that then sends it SIGINT means to end the run.
    HangUpOnly,
};

class TerminationWatch {
public:
    // Catches the requests from now on instead of ending the process, except
    // those `keep` leaves ignored.
    explicit TerminationWatch(KeepIgnored keep = KeepIgnored::All);
    // Gives them back their earlier meaning.
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    // Why the requests could not be caught; they then keep their default
    // meaning and Requested is never signalled.
    const SysResult& Status() const { return status_; }

    // Signalled once a request has come, until Take. On Linux its native
    // handle is a descriptor that is readable meanwhile.
    Event& Requested() { return requested_; }

    // Resets Requested; true when at least one request had come.
    bool Take();

private:
    Event requested_;
    SysResult status_;
};

}  // namespace tkr::platform
