#pragma once
// The system's requests to end the program (SIGTERM, SIGINT, SIGHUP: a
// logout, kill, the interrupt key, a closed terminal), made something an
// event loop watches like any other input, so that the program ends the
// orderly way from its own main thread.
//
// Thread rules: one watch per process (the window's, or the one inside the
// terminal's InterruptWatch), created and destroyed on the thread that reads
// it. The signal handler only writes a byte to a pipe, all a handler may do.

namespace tkr::platform {

// Which requests the process was started to ignore stay ignored.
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

    // A descriptor that turns readable when a request has come; -1 where
    // requests do not arrive this way (on Windows the end of a session
    // reaches the windows as a close), or when the watch could not be set
    // up and the requests keep their default meaning.
    int Descriptor() const { return readFd_; }

    // Empties the descriptor; true when at least one request had come.
    bool Take();

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

}  // namespace tkr::platform
