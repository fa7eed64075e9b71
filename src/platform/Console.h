#pragma once
// The process's own terminal: whether the standard streams are one, reading
// answers from standard input, and the interrupt keys.
//
// Thread rules: IsTerminal may be called from any thread, PrepareConsole once
// at start-up.
// A StandardInput belongs to the one thread that reads with it. The routine
// given to InterruptWatch runs on the watch's own thread, never inside a
// signal handler, so it may take locks; it must not wait for the main thread.

#include <functional>
#include <memory>
#include <string>

namespace tkr::platform {

enum class StandardStream { Input, Output, Error };

bool IsTerminal(StandardStream stream);

// Windows consoles show our UTF-8 texts and redraw a line in place only
// after this. Elsewhere a write to a closed pipe then fails (EPIPE) instead
// of ending the process.
void PrepareConsole();

enum class InputResult { Line, Timeout, End };

class StandardInput {
public:
    // Waits at most `timeoutMs` for one whole line (returned without its line
    // break). End: the input has ended or cannot be read; a partial last line
    // comes first as a Line.
    InputResult ReadLine(int timeoutMs, std::string& line);

private:
    // Appends what standard input offers within `timeoutMs` to pending_;
    // false once the input has ended. One file per OS.
    bool Fill(int timeoutMs);

    std::string pending_;
    bool ended_ = false;
};

// Calls `onInterrupt` for every interrupt key (Ctrl+C) or termination request
// (SIGINT, SIGTERM, SIGHUP; console close on Windows) while it exists, instead of
// ending the process. One at a time per process.
class InterruptWatch {
public:
    explicit InterruptWatch(std::function<void()> onInterrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tkr::platform
