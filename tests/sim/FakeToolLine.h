/*
 * Write hands the device's bytes straight to the responder and queues the reply with the time it
 * falls due. WaitReadable moves the clock on to the next reply, the tool's departure or the
 * deadline, and Read then delivers what is due. The clock and the responder are held by reference,
 * so both must outlive the line.
 */
#pragma once
// A line whose far end is a ToolResponder in the same thread, and a clock
// that moves only when the simulator sleeps or waits: whole runs, timeouts
// included, take no real time and come out the same every time.

#include <algorithm>
#include <deque>

#include "sim/DeviceLine.h"
#include "ToolResponder.h"

namespace tkr::sim::test {

class FakeClock : public SimClock {
public:
    SimTime Now() override { return now_; }
    bool SleepUntil(SimTime until) override {
        // A time already past leaves the clock where it is, so it cannot run backwards.
        now_ = std::max(now_, until);
        return true;
    }
    static SimTime Start() { return SimTime{} + std::chrono::hours(1); }

private:
    SimTime now_ = Start();
};

class FakeToolLine : public DeviceLine {
public:
    FakeToolLine(FakeClock& clock, ToolResponder& tool) : clock_(clock), tool_(tool) {}

    std::chrono::nanoseconds ReplyDelay{0};    // the tool's thinking time
    std::optional<SimTime> ToolStopsAt;       // the engineer presses Stop
    ByteSequence Written;                     // everything the device sent
    bool Closed = false;

    ToolWait WaitForTool(std::optional<SimTime>, bool) override { return ToolWait::Ready; }

    bool Write(const std::uint8_t* data, std::size_t size) override {
        if (Closed || gone_) return false;
        Written.insert(Written.end(), data, data + size);
        const ByteSequence reply = tool_.Feed(data, size);
        const SimTime at = clock_.Now() + ReplyDelay;
        if (!reply.empty()) pending_.push_back({at, reply});
        // The departure is set once, at the time of the reply that finished the run.
        if (tool_.Finished() && !goneAt_) goneAt_ = at;
        return true;
    }

    LineWait WaitReadable(SimTime deadline) override {
        // Replies come before the departure: the last reply and goneAt_ can carry the same time,
        // and the device must still be able to read it.
        if (!pending_.empty() && pending_.front().At <= deadline) {
            clock_.SleepUntil(pending_.front().At);
            return LineWait::Readable;
        }
        const std::optional<SimTime> leaves = LeavesAt();
        if (leaves && *leaves <= deadline) {
            clock_.SleepUntil(*leaves);
            gone_ = true;
            return LineWait::Detached;
        }
        clock_.SleepUntil(deadline);
        return LineWait::Timeout;
    }

    // Joins due replies and splits them to fit: with 3 and 5 bytes due and room for 4, it takes 3
    // and 1 and leaves 4 queued.
    std::size_t Read(std::uint8_t* into, std::size_t capacity) override {
        std::size_t count = 0;
        while (!pending_.empty() && pending_.front().At <= clock_.Now() && count < capacity) {
            auto& front = pending_.front();
            const std::size_t take = std::min(capacity - count, front.Bytes.size());
            std::copy_n(front.Bytes.begin(), take, into + count);
            front.Bytes.erase(front.Bytes.begin(), front.Bytes.begin() + static_cast<std::ptrdiff_t>(take));
            count += take;
            if (front.Bytes.empty()) pending_.pop_front();
        }
        return count;
    }

    void Close() override { Closed = true; }

private:
    struct Pending {
        SimTime At;
        ByteSequence Bytes;
    };

    std::optional<SimTime> LeavesAt() const {
        if (goneAt_ && ToolStopsAt) return std::min(*goneAt_, *ToolStopsAt);
        return goneAt_ ? goneAt_ : ToolStopsAt;
    }

    FakeClock& clock_;
    ToolResponder& tool_;
    std::deque<Pending> pending_;
    std::optional<SimTime> goneAt_;
    bool gone_ = false;
};

}  // namespace tkr::sim::test
