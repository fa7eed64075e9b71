#pragma once
// A scripted serial port, so both worker loops can be driven step by step.
// Every member may be called from any thread.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ports/SerialPort.h"

namespace tkr::test {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// What ports and handlers did, in one order across threads.
class CallLog {
public:
    void Add(const std::string& entry) {
        std::lock_guard lock(lock_);
        entries_.push_back(entry);
    }
    std::vector<std::string> Entries() const {
        std::lock_guard lock(lock_);
        return entries_;
    }
    std::size_t Count(const std::string& entry) const {
        std::lock_guard lock(lock_);
        return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
    }
    // The entries from the first `entry` on.
    std::vector<std::string> From(const std::string& entry) const {
        std::lock_guard lock(lock_);
        auto first = std::find(entries_.begin(), entries_.end(), entry);
        return {first, entries_.end()};
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> entries_;
};

// A scripted port that keeps the port contract: nothing blocks but Wait, which
// ends on what the test makes happen (bytes, room, a DSR change, Wake,
// Close, a lost line) or at its deadline; after Close every call fails, and
// a lost line fails every read and write with a line-lost failure.
class FakeSerialPort final : public platform::SerialPort {
public:
    // Configuration calls that can be told to fail, by their names in the log.
    static constexpr const char* kSteps[] = {"SetLine", "DiscardQueued", "SetDtr(1)", "ReadDsr"};

    FakeSerialPort(std::string name, CallLog& log, std::function<void()> onChange)
        : name_(std::move(name)), log_(log), onChange_(std::move(onChange)) {}

    // --- script ---
    void FailStep(const std::string& step) { Locked([&] { failingSteps_.insert(step); }); }
    void FailReadsAtOnce() { Locked([&] { failReads_ = true; }); }
    // The next read takes `count` of what has come, then fails (not a lost line).
    void FailNextReadAfter(std::size_t count) { Locked([&] { failReadAfter_ = count; }); }
    // The next write takes `count` bytes, then fails (not a lost line).
    void FailNextWriteAfter(std::size_t count) { Locked([&] { failWriteAfter_ = count; }); }
    // The device hangs up or the adapter is pulled: every later read and
    // write fails, saying that the line is gone; a waiter sees the line ready.
    void LoseLine() { Locked([&] { lineLost_ = true; }); }
    void FailLineWaitsAtOnce() { Locked([&] { failLineWaits_ = true; }); }
    void SetDsr(bool active) { Locked([&] { dsr_ = active; }); }
    // How many bytes the line takes before it is full; SIZE_MAX: all.
    void SetWriteRoom(std::size_t bytes) { Locked([&] { writeRoom_ = bytes; }); }
    // Bytes reach the driver.
    void Arrive(const Bytes& bytes) { Locked([&] { incoming_.insert(incoming_.end(), bytes.begin(), bytes.end()); }); }
    // The data waiter's deadline passes: its Wait returns with nothing.
    void ExpireDataWait() { Locked([&] { expireDataWait_ = true; }); }
    // From now on a data wait's deadline passes only by ExpireDataWait.
    void HoldDeadlines() { Locked([&] { holdDeadlines_ = true; }); }
    // Wake is not seen by the waiters until ReleaseWakes, as when the
    // waking thread is slow to be scheduled.
    void HoldWakes() { Locked([&] { holdWakes_ = true; }); }
    void ReleaseWakes() {
        Locked([&] {
            holdWakes_ = false;
            if (heldWake_) dataWoken_ = lineWoken_ = true;
            heldWake_ = false;
        });
    }
    // Something the test did, in the order of the port's calls.
    void Note(const std::string& what) { Locked([&] { calls_.push_back(what); }); }

    // --- inspection ---
    bool DataWaiting() const { return Locked([&] { return dataWaiting_; }); }
    bool LineWaiting() const { return Locked([&] { return lineWaiting_; }); }
    std::size_t ReadCalls() const { return Locked([&] { return readCalls_.size(); }); }
    std::vector<Clock::time_point> LineWaitStarts() const { return Locked([&] { return lineWaitStarts_; }); }
    std::vector<platform::PortEvents> LineWaitInterests() const { return Locked([&] { return lineWaitInterests_; }); }
    std::vector<platform::PortEvents> DataWaitInterests() const { return Locked([&] { return dataWaitInterests_; }); }
    // The byte count of every read that took bytes.
    std::vector<std::size_t> ReadCounts() const { return Locked([&] { return readCounts_; }); }
    // What every write took, when it took anything.
    std::vector<Bytes> Writes() const { return Locked([&] { return writes_; }); }
    std::size_t WriteCalls() const { return Locked([&] { return writeCalls_; }); }
    // "Read", "Write", "Wait" and the notes, in order.
    std::vector<std::string> Calls() const { return Locked([&] { return calls_; }); }
    // Calls refused because the port had been closed.
    std::size_t RefusedAfterClose() const { return Locked([&] { return refusedAfterClose_; }); }
    // Reads and writes made once the line was lost.
    std::size_t CallsAfterLoss() const { return Locked([&] { return callsAfterLoss_; }); }
    platform::LineSettings Line() const { return Locked([&] { return line_; }); }

    // --- SerialPort ---
    const std::string& Name() const override { return name_; }
    bool IsOpen() const override { return Locked([&] { return !closed_; }); }
    void Close() override {
        Locked([&] {
            if (closed_) return;
            closed_ = true;
            log_.Add("Close");
        });
        // As a real port: returns once no Wait is left.
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return !dataWaiting_ && !lineWaiting_; });
    }
    platform::SysResult SetLine(const platform::LineSettings& line) override {
        return Step("SetLine", [&] { line_ = line; });
    }
    platform::SysResult SetDtr(bool raised) override { return Step(raised ? "SetDtr(1)" : "SetDtr(0)", [] {}); }
    platform::SysResult ReadDsr(bool& active) override {
        active = false;
        return Step("ReadDsr", [&] { active = dsrSeen_ = dsr_; });
    }
    platform::SysResult DiscardQueued() override {
        return Step("DiscardQueued", [&] { incoming_.clear(); });
    }
    platform::SysResult ReadAvailable(std::span<std::uint8_t> into, std::size_t& count) override {
        count = 0;
        return Locked([&]() -> platform::SysResult {
            readCalls_.push_back(Clock::now());
            calls_.push_back("Read");
            if (closed_) return Refused();
            if (lineLost_) return LostLine();
            if (failReads_) return Error(EIO);
            const std::size_t limit = failReadAfter_ ? std::min(*failReadAfter_, into.size()) : into.size();
            count = std::min(limit, incoming_.size());
            std::copy_n(incoming_.begin(), count, into.begin());
            incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(count));
            if (count != 0) readCounts_.push_back(count);
            if (failReadAfter_) {
                failReadAfter_.reset();
                return Error(EIO);
            }
            return {};
        });
    }
    platform::SysResult Write(std::span<const std::uint8_t> bytes, std::size_t& count) override {
        count = 0;
        return Locked([&]() -> platform::SysResult {
            ++writeCalls_;
            calls_.push_back("Write");
            if (closed_) return Refused();
            if (lineLost_) return LostLine();
            const std::size_t limit = failWriteAfter_ ? *failWriteAfter_ : writeRoom_;
            count = std::min(limit, bytes.size());
            if (writeRoom_ != SIZE_MAX) writeRoom_ -= std::min(writeRoom_, count);
            if (count != 0) writes_.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
            if (failWriteAfter_) {
                failWriteAfter_.reset();
                return Error(EIO);
            }
            return {};
        });
    }
    platform::SysResult Wait(platform::PortEvents interest, Clock::time_point deadline,
                             platform::PortEvents& happened) override {
        happened = 0;
        const bool data = (interest & (platform::kReadable | platform::kWritable)) != 0;
        platform::SysResult result;
        {
            std::unique_lock lock(lock_);
            calls_.push_back("Wait");
            if (closed_) return Refused();
            bool& waiting = data ? dataWaiting_ : lineWaiting_;
            bool& woken = data ? dataWoken_ : lineWoken_;
            if (data) dataWaitInterests_.push_back(interest);
            if (!data) {
                lineWaitStarts_.push_back(Clock::now());
                lineWaitInterests_.push_back(interest);
                if (failLineWaits_) return Error(EIO);
            }
            waiting = true;
            Changed(lock);
            for (;;) {
                if (closed_) {
                    result = Error(EBADF);
                    break;
                }
                if (woken) {
                    woken = false;
                    happened |= platform::kWoken;
                }
                const bool trouble = lineLost_ || failReads_;
                if ((interest & platform::kReadable) && (!incoming_.empty() || trouble)) happened |= platform::kReadable;
                if ((interest & platform::kWritable) && (writeRoom_ != 0 || lineLost_)) happened |= platform::kWritable;
                if ((interest & platform::kLineChange) && dsr_ != dsrSeen_) {
                    dsrSeen_ = dsr_;
                    happened |= platform::kLineChange;
                }
                if (happened != 0) break;
                if (data && expireDataWait_) {
                    expireDataWait_ = false;
                    break;
                }
                const bool held = data && holdDeadlines_;
                if (!held && Clock::now() >= deadline) break;
                if (held || deadline == Clock::time_point::max()) {
                    changed_.wait(lock);
                } else {
                    changed_.wait_until(lock, deadline);
                }
            }
            waiting = false;
            Changed(lock);
        }
        return result;
    }
    void Wake() override {
        Locked([&] {
            if (holdWakes_) {
                heldWake_ = true;
            } else {
                dataWoken_ = lineWoken_ = true;
            }
        });
    }

private:
    static platform::SysResult Error(int code) { return platform::SysResult::Failure(code, std::strerror(code)); }

    platform::SysResult Refused() {
        ++refusedAfterClose_;
        return Error(EBADF);
    }
    platform::SysResult LostLine() {
        ++callsAfterLoss_;
        return platform::SysResult::LineLost(EIO, std::strerror(EIO));
    }

    // Wakes waiters and the test's main thread; `lock` is held again after.
    void Changed(std::unique_lock<std::mutex>& lock) {
        changed_.notify_all();
        lock.unlock();
        if (onChange_) onChange_();
        lock.lock();
    }

    template <typename F>
    auto Locked(F&& f) const -> decltype(f()) {
        struct Notify {
            const FakeSerialPort& port;
            ~Notify() {
                port.changed_.notify_all();
                if (port.onChange_) port.onChange_();
            }
        } notify{*this};
        std::lock_guard lock(lock_);
        return f();
    }

    platform::SysResult Step(const std::string& step, const std::function<void()>& apply) {
        return Locked([&]() -> platform::SysResult {
            log_.Add(step);
            if (closed_) return Error(EBADF);
            if (failingSteps_.count(step) != 0) return Error(EIO);
            apply();
            return {};
        });
    }

    const std::string name_;
    CallLog& log_;
    const std::function<void()> onChange_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::set<std::string> failingSteps_;
    bool failReads_ = false;
    std::optional<std::size_t> failReadAfter_;
    std::optional<std::size_t> failWriteAfter_;
    bool lineLost_ = false;
    bool failLineWaits_ = false;
    bool dsr_ = false;
    bool dsrSeen_ = false;
    bool closed_ = false;
    bool dataWaiting_ = false, lineWaiting_ = false;
    bool dataWoken_ = false, lineWoken_ = false;
    bool expireDataWait_ = false;
    bool holdDeadlines_ = false;
    bool holdWakes_ = false, heldWake_ = false;
    std::size_t writeRoom_ = SIZE_MAX;
    Bytes incoming_;
    std::vector<Clock::time_point> readCalls_, lineWaitStarts_;
    std::vector<platform::PortEvents> lineWaitInterests_, dataWaitInterests_;
    std::vector<std::size_t> readCounts_;
    std::vector<Bytes> writes_;
    std::size_t writeCalls_ = 0;
    std::vector<std::string> calls_;
    std::size_t refusedAfterClose_ = 0;
    std::size_t callsAfterLoss_ = 0;
    platform::LineSettings line_;
};

}  // namespace tkr::test
