#pragma once
// A scripted serial port: requests stay pending until the test says what
// happens to them, so both worker loops can be driven step by step. Every
// member may be called from any thread.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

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

class FakeSerialPort final : public platform::SerialPort {
public:
    // Configuration calls that can be told to fail, by their names in the log.
    static constexpr const char* kSteps[] = {"SetLine", "DiscardQueued", "SetDtr(1)", "WatchDsrChanges", "ReadDsr"};

    FakeSerialPort(std::string name, CallLog& log, std::function<void()> onChange)
        : name_(std::move(name)), log_(log), onChange_(std::move(onChange)) {}

    // --- script ---
    void FailStep(const std::string& step) { Locked([&] { failingSteps_.insert(step); }); }
    void FailReadsAtOnce() { Locked([&] { failReads_ = true; }); }
    // The device hangs up or the adapter is pulled: what is pending fails,
    // and so does every later request, each saying that the line is gone.
    void LoseLine() {
        Locked([&] {
            lineLost_ = true;
            for (auto* request : {&read_, &write_, &lineEvent_}) {
                if (request->Pending()) Finish(*request, platform::IoStatus::Failed, 0, EIO);
            }
        });
    }
    void FailLineEventWaitsAtOnce() { Locked([&] { failLineWaits_ = true; }); }
    void CompleteWritesAtOnce() { Locked([&] { writesAtOnce_ = true; }); }
    void SetDsr(bool active) {
        Locked([&] {
            dsr_ = active;
            if (lineEvent_.Pending()) Finish(lineEvent_, platform::IoStatus::Completed, 0);
        });
    }

    // Bytes reach the driver; a pending read takes what fits once it has
    // the least it asked for, as a real port does.
    void Arrive(const Bytes& bytes) {
        Locked([&] {
            incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
            if (read_.Pending() && incoming_.size() >= read_.least) {
                Finish(read_, platform::IoStatus::Completed, TakeIncoming(read_.readInto, read_.size));
            }
        });
    }
    // The pending read's time limit passes: it takes what has come.
    void EndPendingRead() {
        Locked([&] {
            if (read_.Pending()) Finish(read_, platform::IoStatus::Completed, TakeIncoming(read_.readInto, read_.size));
        });
    }
    void CompleteWrite(std::uint32_t count) {
        Locked([&] {
            if (!write_.Pending()) return;
            if (std::memcmp(write_.writeFrom, writes_.back().data(), writes_.back().size()) != 0) writeDisturbed_ = true;
            Finish(write_, platform::IoStatus::Completed, count);
        });
    }

    // --- inspection ---
    bool ReadPending() const { return Locked([&] { return read_.Pending(); }); }
    bool WritePending() const { return Locked([&] { return write_.Pending(); }); }
    bool LineEventPending() const { return Locked([&] { return lineEvent_.Pending(); }); }
    std::size_t ReadsStarted() const { return Locked([&] { return readStarts_.size(); }); }
    std::vector<Clock::time_point> ReadStarts() const { return Locked([&] { return readStarts_; }); }
    std::vector<Clock::time_point> LineWaitStarts() const { return Locked([&] { return lineWaitStarts_; }); }
    // The terms of every read started.
    std::vector<platform::ReadTerms> ReadTermsSeen() const { return Locked([&] { return readTerms_; }); }
    // The byte count of every read that completed, at once or later.
    std::vector<std::uint32_t> ReadCounts() const { return Locked([&] { return readCounts_; }); }
    std::vector<Bytes> Writes() const { return Locked([&] { return writes_; }); }
    // The bytes of an outstanding write changed before it completed.
    bool WriteDisturbed() const { return Locked([&] { return writeDisturbed_; }); }
    // Writes started while one was outstanding.
    std::size_t OverlappingWrites() const { return Locked([&] { return overlappingWrites_; }); }
    // Requests refused because the port had been closed.
    std::size_t RefusedAfterClose() const { return Locked([&] { return refusedAfterClose_; }); }
    platform::LineSettings Line() const { return Locked([&] { return line_; }); }

    // --- SerialPort ---
    const std::string& Name() const override { return name_; }
    bool IsOpen() const override { return Locked([&] { return !closed_; }); }
    void Close() override {
        Locked([&] {
            if (closed_) return;
            closed_ = true;
            log_.Add("Close");
            for (auto* request : {&read_, &write_, &lineEvent_}) {
                if (request->Pending()) Finish(*request, platform::IoStatus::Failed, 0, ECANCELED);
            }
        });
    }
    platform::SysResult SetLine(const platform::LineSettings& line) override {
        return Step("SetLine", [&] { line_ = line; });
    }
    platform::SysResult SetDtr(bool raised) override { return Step(raised ? "SetDtr(1)" : "SetDtr(0)", [] {}); }
    platform::SysResult WatchDsrChanges() override { return Step("WatchDsrChanges", [] {}); }
    platform::SysResult ReadDsr(bool& active) override {
        active = false;
        return Step("ReadDsr", [&] { active = dsr_; });
    }
    platform::SysResult DiscardQueued() override {
        return Step("DiscardQueued", [&] { incoming_.clear(); });
    }
    platform::IoOutcome StartRead(std::span<std::uint8_t> buffer, const platform::ReadTerms& terms,
                                  platform::Event& done) override {
        return Locked([&]() -> platform::IoOutcome {
            readStarts_.push_back(Clock::now());
            readTerms_.push_back(terms);
            if (auto refused = Refuse(read_)) return *refused;
            if (lineLost_) return {platform::IoStatus::Failed, 0, Error(EIO), true};
            if (failReads_) return {platform::IoStatus::Failed, 0, Error(EIO)};
            const std::size_t least = std::clamp<std::size_t>(terms.least, 1, std::max<std::size_t>(buffer.size(), 1));
            if (incoming_.size() >= least) {
                const auto count = TakeIncoming(buffer.data(), buffer.size());
                readCounts_.push_back(count);
                return {platform::IoStatus::Completed, count, {}};
            }
            read_ = Request{true, false, &done, buffer.data(), nullptr, buffer.size(), least, {}};
            return {platform::IoStatus::Pending, 0, {}};
        });
    }
    platform::IoOutcome StartWrite(std::span<const std::uint8_t> bytes, platform::Event& done) override {
        return Locked([&]() -> platform::IoOutcome {
            if (auto refused = Refuse(write_)) return *refused;
            if (lineLost_) return {platform::IoStatus::Failed, 0, Error(EIO), true};
            writes_.emplace_back(bytes.begin(), bytes.end());
            if (writesAtOnce_) return {platform::IoStatus::Completed, static_cast<std::uint32_t>(bytes.size()), {}};
            write_ = Request{true, false, &done, nullptr, bytes.data(), bytes.size(), 0, {}};
            return {platform::IoStatus::Pending, 0, {}};
        });
    }
    platform::IoOutcome StartLineEventWait(platform::Event& done) override {
        return Locked([&]() -> platform::IoOutcome {
            lineWaitStarts_.push_back(Clock::now());
            if (auto refused = Refuse(lineEvent_)) return *refused;
            if (failLineWaits_) return {platform::IoStatus::Failed, 0, Error(EIO)};
            lineEvent_ = Request{true, false, &done, nullptr, nullptr, 0, 0, {}};
            return {platform::IoStatus::Pending, 0, {}};
        });
    }
    platform::IoOutcome TakeResult(platform::IoKind kind) override {
        return Locked([&]() -> platform::IoOutcome {
            Request& request = Of(kind);
            if (request.Pending()) return {platform::IoStatus::Pending, 0, {}};
            if (!request.done_) return {platform::IoStatus::Failed, 0, Error(EINVAL)};
            const auto outcome = request.outcome;
            request = Request{};
            return outcome;
        });
    }
    void Cancel(platform::IoKind kind) override {
        Locked([&] { Of(kind) = Request{}; });
    }

private:
    struct Request {
        bool pending = false;
        bool done_ = false;
        platform::Event* event = nullptr;
        std::uint8_t* readInto = nullptr;
        const std::uint8_t* writeFrom = nullptr;
        std::size_t size = 0;
        std::size_t least = 1;
        platform::IoOutcome outcome;
        bool Pending() const { return pending; }
    };

    static platform::SysResult Error(int code) { return platform::SysResult::Failure(code, std::strerror(code)); }

    template <typename F>
    auto Locked(F&& f) const -> decltype(f()) {
        struct Notify {
            const FakeSerialPort& port;
            ~Notify() {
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

    std::optional<platform::IoOutcome> Refuse(const Request& request) {
        if (closed_) {
            ++refusedAfterClose_;
            return platform::IoOutcome{platform::IoStatus::Failed, 0, Error(EBADF)};
        }
        if (request.Pending() || request.done_) {
            if (&request == &write_) ++overlappingWrites_;
            return platform::IoOutcome{platform::IoStatus::Failed, 0, Error(EBUSY)};
        }
        return std::nullopt;
    }

    std::uint32_t TakeIncoming(std::uint8_t* into, std::size_t size) {
        const std::size_t count = std::min(size, incoming_.size());
        std::copy_n(incoming_.begin(), count, into);
        incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(count));
        return static_cast<std::uint32_t>(count);
    }

    void Finish(Request& request, platform::IoStatus status, std::uint32_t count, int error = 0) {
        if (&request == &read_ && status == platform::IoStatus::Completed) readCounts_.push_back(count);
        request.outcome = {status, count, error == 0 ? platform::SysResult{} : Error(error),
                           error != 0 && lineLost_ && !closed_};
        request.pending = false;
        request.done_ = true;
        request.readInto = nullptr;
        request.writeFrom = nullptr;
        request.event->Signal();
    }

    Request& Of(platform::IoKind kind) {
        switch (kind) {
            case platform::IoKind::Read: return read_;
            case platform::IoKind::Write: return write_;
            case platform::IoKind::LineEvent: break;
        }
        return lineEvent_;
    }

    const std::string name_;
    CallLog& log_;
    const std::function<void()> onChange_;
    mutable std::mutex lock_;
    std::set<std::string> failingSteps_;
    bool failReads_ = false;
    bool lineLost_ = false;
    bool failLineWaits_ = false;
    bool writesAtOnce_ = false;
    bool dsr_ = false;
    bool closed_ = false;
    Bytes incoming_;
    Request read_, write_, lineEvent_;
    std::vector<Clock::time_point> readStarts_, lineWaitStarts_;
    std::vector<std::uint32_t> readCounts_;
    std::vector<platform::ReadTerms> readTerms_;
    std::vector<Bytes> writes_;
    bool writeDisturbed_ = false;
    std::size_t overlappingWrites_ = 0;
    std::size_t refusedAfterClose_ = 0;
    platform::LineSettings line_;
};

}  // namespace tkr::test
