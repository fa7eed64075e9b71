#pragma once
// The process's own terminal: whether the standard streams are one, reading
// answers from standard input, and the interrupt keys.
//
// Thread rules: IsTerminal may be called from any thread, PrepareConsole once
// at start-up.
// A StandardInput belongs to the one thread that reads with it.
// An InterruptWatch is made and destroyed on its dispatcher's main thread,
// which runs its routine: never inside a signal handler, and with no thread
// of the watch's own.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "os/SysResult.h"

namespace tkr::platform {

class EventLoopDispatcher;

enum class StandardStream { Input, Output, Error };

bool IsTerminal(StandardStream stream);

// The width in columns of the terminal or console window `stream` goes to;
// 0 when it is none or the system does not say. It changes as the window
// is resized.
int TerminalColumns(StandardStream stream);

// Windows consoles show our UTF-8 texts and redraw a line in place only
// after this. Elsewhere a write to a closed pipe then fails (EPIPE) instead
// of ending the process, and a standard stream the program was started
// without is held by /dev/null, so no file the program opens takes its
// place; what is written to it fails as for a closed pipe.
void PrepareConsole();

// The program's arguments after its name, as UTF-8. Windows hands main()
// its arguments in the local code page, which would turn a Cyrillic file
// name into a different one; the system's own UTF-16 command line is used
// there instead.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Standard output or error for UTF-8 text. On a Windows console the text is
// written as UTF-16, which every console shows whatever its code page; a
// redirected stream, and every stream elsewhere, gets the UTF-8 bytes as they
// are. Any thread may write; each write reaches the stream whole and in
// order. A write never waits for the reader: the text is queued and written
// on a thread of the stream's own (OutputQueue.h), so a paused terminal or a
// pipe nobody reads holds up no update.
std::ostream& TextStream(StandardStream stream);

// What was written to `stream` has waited `patience` or longer for its
// reader: a terminal paused with Ctrl+S, a pipe or FIFO nobody reads.
bool OutputStalled(StandardStream stream, std::chrono::milliseconds patience);

// Waits at most `timeoutMs` until what was written to standard output and
// error has reached them (or failed to); true when nothing is left waiting.
// A negative `timeoutMs` waits as long as the reader takes.
bool WaitTextWritten(int timeoutMs);

// The length of the longest start of `text` that does not end inside a UTF-8
// sequence: what can be converted now, the rest waiting for its next bytes.
std::size_t CompleteUtf8Length(std::string_view text);

enum class InputResult { Line, Timeout, End };

class StandardInput {
public:
    // Waits at most `timeoutMs` for one whole line (returned without its line
    // break). End: the input has ended or cannot be read; a partial last line
    // comes first as a Line.
    InputResult ReadLine(int timeoutMs, std::string& line);

    // Forgets what was typed and not yet read, here and in the terminal's own
    // input queue: keys pressed before a question was on screen are not its
    // answer. Only for a terminal or console; a pipe's or file's content is
    // the script's answers and stays. Not while another thread is in ReadLine.
    void DiscardTypedAhead();

private:
    // Empties the terminal's or console's input queue. One file per OS.
    void DiscardSystemQueue();

    // Appends what standard input offers within `timeoutMs` to pending_;
    // false once the input has ended. One file per OS.
    bool Fill(int timeoutMs);

    std::string pending_;
    bool ended_ = false;
};

// Calls `onInterrupt` after interrupt keys (Ctrl+C) or termination requests
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT; Ctrl+Break and console close on Windows) while
// it exists, instead of ending the process; several that come before it
// runs may be answered by one call. It is the TerminationWatch
// (Termination.h) with KeepIgnored::HangUpOnly: SIGHUP stays ignored when
// the process was started ignoring it (nohup); SIGINT and SIGTERM are caught
// whatever their start (a script's background job ignores SIGINT, yet
// `kill -INT` from that script means Stop). The main thread runs the routine
// from within its waits in `dispatcher`. One at a time per process.
class InterruptWatch {
public:
    InterruptWatch(EventLoopDispatcher& dispatcher, std::function<void()> onInterrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Why the requests could not be caught; they then keep their default
    // meaning.
    const SysResult& Status() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tkr::platform
