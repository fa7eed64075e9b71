#pragma once
// Standard output and error as queued streams (OutputQueue.h): the program's
// texts never wait for a paused terminal or a pipe nobody reads. Private to
// the console files; each OS file supplies QueuedStreamOf.

#include <ostream>
#include <streambuf>
#include <string_view>

#include "files/Console.h"
#include "files/OutputQueue.h"

namespace tkr::platform {

// The texts of a run are small; this much held for a reader that does not
// read means it is not coming back soon.
inline constexpr std::size_t kHeldForAStalledReader = 16u << 20;

// No put area: every write comes through xsputn and is queued whole, so
// writes from several threads stay whole and nothing waits for a flush.
class QueuedBuffer final : public std::streambuf {
public:
    explicit QueuedBuffer(OutputQueue::Sink sink) : queue_(std::move(sink), kHeldForAStalledReader) {}
    OutputQueue& Queue() { return queue_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return queue_.Put(std::string_view(text, static_cast<std::size_t>(count))) ? count : 0;
    }
    // A flush does not wait for the reader; it only tells a stream whose
    // earlier text failed to go out (a reader gone) that it is bad.
    int sync() override { return queue_.Failure() ? -1 : 0; }

private:
    OutputQueue queue_;
};

// The queue behind standard output or error (Input: none), once TextStream
// has made it; kept for the life of the process, so that writes during exit
// still have somewhere to go.
QueuedBuffer* QueuedStreamOf(StandardStream stream);

}  // namespace tkr::platform
