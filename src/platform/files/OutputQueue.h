#pragma once
// Text written out on a thread of its own, so that whoever writes never waits
// for the reader at the other end: a paused terminal (XOFF), a pipe or FIFO
// nobody reads, a slow disk. The text reaches the sink whole and in the order
// it was put; nothing is dropped here. What may be left out, a progress
// redraw say, the writer leaves out itself while Stalled() says so.
//
// Thread rules: Put, Stalled, WaitWritten and Failure may be called from any
// thread. The sink runs on the queue's thread only, one call at a time, and
// may block for as long as the reader takes. The thread ends once the queue
// is destroyed and its text is written. A sink still blocked then is not
// waited for: the thread finishes on its own, or ends with the process, so
// the sink keeps alive, by its own captures, whatever it writes to.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/SysResult.h"

namespace tkr::platform {

class OutputQueue {
public:
    // Writes all of `text` or says why it could not.
    using Sink = std::function<SysResult(std::string_view text)>;

    // `limit`: the most bytes held for a reader that does not read; beyond
    // it the queue fails rather than fill the memory.
    OutputQueue(Sink sink, std::size_t limit);
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Queues `text` behind what is there; false once the queue has failed,
    // and nothing more is written after a failure.
    bool Put(std::string_view text);

    // A write has been waiting for its reader for `patience` or longer.
    bool Stalled(std::chrono::milliseconds patience) const;

    // Waits at most `timeoutMs` until everything put so far has been
    // written or the queue has failed; true when nothing is left waiting.
    // A negative `timeoutMs` waits for the reader, however long it takes.
    bool WaitWritten(int timeoutMs) const;

    // Why the queue stopped writing: the sink's failure, or the limit.
    std::optional<SysResult> Failure() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tkr::platform
