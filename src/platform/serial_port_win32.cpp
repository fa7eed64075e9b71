#include "platform/SerialPort.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/event_win32.h"
#include "platform/win32_text.h"

// How the requests map onto Win32: the port is opened for overlapped I/O and
// each request hands the caller's own event object to the system, which
// signals it when the request completes; no helper thread is involved.
//
// A read asks the driver for exactly what it should wait for, under a total
// time limit alone: what is queued already when that is enough, else the
// bytes still missing. The driver then completes it with the last of those
// bytes, on real drivers and under Wine alike, instead of after an interval
// limit (20 ms after every message) or never (Wine with MAXDWORD limits).
// Writes have no time limit: they complete when their bytes are out. After a
// failure the port clears the line's error state itself, as the driver
// stops transfers until that is done.
//
// The system signals a request's event for completions the contract keeps
// quiet (at once, or by Cancel); the port resets the event then, which it
// may, since the event belongs to the request until the call returns.

namespace tkr::platform {

namespace {

SysResult Win32Result(DWORD code) { return SysResult::Failure(static_cast<int>(code), SystemErrorText(code)); }

SysResult LastErrorResult() { return Win32Result(::GetLastError()); }

// Drivers without modem lines (and Wine on a pseudo-terminal) refuse the
// modem calls this way; as on POSIX, such a line takes DTR and shows DSR
// inactive.
bool NoModemControl(DWORD code) { return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION; }

// What requests get once a USB adapter has been pulled: the drivers differ,
// but these are the codes they use for a device that is no longer there.
// ERROR_OPERATION_ABORTED is left out: our own Cancel and Close give it.
#ifndef ERROR_NO_SUCH_DEVICE
#define ERROR_NO_SUCH_DEVICE 433L  // MinGW-w64's headers lack it
#endif

bool LineGone(DWORD code) {
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
}

IoOutcome FailedOutcome(DWORD moved, DWORD code) { return {IoStatus::Failed, moved, Win32Result(code), LineGone(code)}; }

// The outcome of a finished request from the system's answer. A time limit
// ends a request successfully with what it moved: Windows says so, Wine
// reports ERROR_TIMEOUT.
IoOutcome FinishedOutcome(BOOL ok, DWORD moved) {
    if (ok) return {IoStatus::Completed, moved, {}};
    const DWORD code = ::GetLastError();
    if (code == ERROR_TIMEOUT) return {IoStatus::Completed, moved, {}};
    return FailedOutcome(moved, code);
}

// The driver's queues, each way: room for a reply and more.
constexpr DWORD kQueueBytes = 4096;

DWORD ClampedDword(std::size_t value) {
    return static_cast<DWORD>(std::min<std::size_t>(value, std::numeric_limits<DWORD>::max()));
}

struct Request {
    enum class State { Idle, Pending, Done };
    State state = State::Idle;
    OVERLAPPED overlapped{};  // the system writes here while the request is pending
    Event* done = nullptr;
    DWORD eventMask = 0;  // filled by a line-event wait, never examined
    bool parked = false;  // pending without a system request: see StartLineEventWait
    IoOutcome outcome;

    bool Pending() const { return state == State::Pending; }
    void Forget() { *this = Request{}; }
};

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort(std::string name, HANDLE handle) : name_(std::move(name)), handle_(handle) {}

    ~Win32SerialPort() override { Close(); }

    const std::string& Name() const override { return name_; }

    bool IsOpen() const override {
        std::lock_guard lock(lock_);
        return handle_ != INVALID_HANDLE_VALUE;
    }

    void Close() override {
        std::lock_guard lock(lock_);
        if (handle_ == INVALID_HANDLE_VALUE) return;
        for (Request* request : {&read_, &write_, &lineEvent_}) {
            if (!request->Pending()) continue;
            // One the system finished before the close keeps its outcome.
            const bool finishedBefore = !request->parked && HasOverlappedIoCompleted(&request->overlapped);
            IoOutcome outcome = request->parked ? IoOutcome{} : EndPending(*request);
            if (!finishedBefore) {
                outcome.status = IoStatus::Failed;
                outcome.error = Win32Result(ERROR_OPERATION_ABORTED);
            }
            outcome.lineLost = false;  // whatever the system said, we closed it
            request->outcome = std::move(outcome);
            request->state = Request::State::Done;
            request->overlapped = OVERLAPPED{};
            request->done->Signal();
            request->done = nullptr;
        }
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    SysResult SetLine(const LineSettings& line) override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        if (line.baudRate == 0 || line.dataBits < 5 || line.dataBits > 8 || (line.stopBits != 1 && line.stopBits != 2)) {
            return Win32Result(ERROR_INVALID_PARAMETER);
        }
        // Starting from the driver's block keeps the members this port does
        // not decide (the XON/XOFF characters above all, which the driver
        // refuses when they are equal) at values it accepts.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle_, &dcb)) return LastErrorResult();
        dcb.BaudRate = line.baudRate;
        dcb.ByteSize = static_cast<BYTE>(line.dataBits);
        dcb.Parity = line.parity == Parity::Odd ? ODDPARITY : line.parity == Parity::Even ? EVENPARITY : NOPARITY;
        dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // The driver sets DTR from this member; it keeps what SetDtr last set.
        dcb.fDtrControl = dtrRaised_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = line.rtsRaised ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        if (!::SetCommState(handle_, &dcb)) return LastErrorResult();
        return {};
    }

    SysResult SetDtr(bool raised) override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        if (!::EscapeCommFunction(handle_, raised ? SETDTR : CLRDTR)) {
            const DWORD code = ::GetLastError();
            if (!NoModemControl(code)) return Win32Result(code);
        }
        dtrRaised_ = raised;
        return {};
    }

    SysResult WatchDsrChanges() override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        if (!::SetCommMask(handle_, EV_DSR)) return LastErrorResult();
        dsrWatched_ = true;
        return {};
    }

    SysResult ReadDsr(bool& active) override {
        active = false;
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        DWORD status = 0;
        if (!::GetCommModemStatus(handle_, &status)) {
            const DWORD code = ::GetLastError();
            return NoModemControl(code) ? SysResult{} : Win32Result(code);
        }
        active = (status & MS_DSR_ON) != 0;
        return {};
    }

    SysResult DiscardQueued() override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        if (!::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR)) return LastErrorResult();
        return {};
    }

    IoOutcome StartRead(std::span<std::uint8_t> buffer, const ReadTerms& terms, Event& done) override {
        std::lock_guard lock(lock_);
        if (auto refused = CanStart(read_); !refused.Ok()) return {IoStatus::Failed, 0, refused};
        if (buffer.empty()) return {IoStatus::Completed, 0, {}};
        const DWORD size = ClampedDword(buffer.size());
        const DWORD least = std::clamp<DWORD>(ClampedDword(terms.least), 1, size);
        COMSTAT status{};
        DWORD errors = 0;
        const DWORD queued = ::ClearCommError(handle_, &errors, &status) ? status.cbInQue : 0;
        if (auto limited = LimitReads(terms.limit); !limited.Ok()) return {IoStatus::Failed, 0, limited};
        Prepare(read_, done);
        const DWORD count = queued >= least ? std::min(queued, size) : least;
        const BOOL ok = ::ReadFile(handle_, buffer.data(), count, nullptr, &read_.overlapped);
        return Started(read_, ok);
    }

    IoOutcome StartWrite(std::span<const std::uint8_t> bytes, Event& done) override {
        std::lock_guard lock(lock_);
        if (auto refused = CanStart(write_); !refused.Ok()) return {IoStatus::Failed, 0, refused};
        if (bytes.empty()) return {IoStatus::Completed, 0, {}};
        Prepare(write_, done);
        const BOOL ok = ::WriteFile(handle_, bytes.data(), ClampedDword(bytes.size()), nullptr, &write_.overlapped);
        return Started(write_, ok);
    }

    IoOutcome StartLineEventWait(Event& done) override {
        std::lock_guard lock(lock_);
        if (auto refused = CanStart(lineEvent_); !refused.Ok()) return {IoStatus::Failed, 0, refused};
        if (!dsrWatched_) return {IoStatus::Failed, 0, Win32Result(ERROR_INVALID_PARAMETER)};
        Prepare(lineEvent_, done);
        const BOOL ok = ::WaitCommEvent(handle_, &lineEvent_.eventMask, &lineEvent_.overlapped);
        if (!ok && NoModemControl(::GetLastError())) {
            // No modem lines: no change will ever be reported, so the wait
            // stays pending until it is cancelled or the port closes, as on
            // POSIX, instead of failing again at every retry.
            lineEvent_.parked = true;
            lineEvent_.state = Request::State::Pending;
            return {IoStatus::Pending, 0, {}};
        }
        IoOutcome outcome = Started(lineEvent_, ok);
        outcome.count = 0;  // a line event moves no bytes
        return outcome;
    }

    IoOutcome TakeResult(IoKind kind) override {
        std::lock_guard lock(lock_);
        Request& request = RequestOf(kind);
        switch (request.state) {
            case Request::State::Pending: {
                // Close turns every pending request into a done one, so the
                // handle is still open here.
                if (request.parked || !HasOverlappedIoCompleted(&request.overlapped)) return {IoStatus::Pending, 0, {}};
                DWORD moved = 0;
                const BOOL ok = ::GetOverlappedResult(handle_, &request.overlapped, &moved, FALSE);
                IoOutcome outcome = FinishedOutcome(ok, moved);
                if (kind == IoKind::LineEvent) outcome.count = 0;
                request.Forget();
                // A line event may mean a line error as well.
                if (outcome.status == IoStatus::Failed || kind == IoKind::LineEvent) ClearLineErrors();
                return outcome;
            }
            case Request::State::Done: {
                IoOutcome outcome = request.outcome;
                request.Forget();
                return outcome;
            }
            case Request::State::Idle: break;
        }
        return {IoStatus::Failed, 0, Win32Result(ERROR_INVALID_PARAMETER)};
    }

    void Cancel(IoKind kind) override {
        std::lock_guard lock(lock_);
        Request& request = RequestOf(kind);
        if (request.Pending() && !request.parked && !HasOverlappedIoCompleted(&request.overlapped)) {
            (void)EndPending(request);
            // The system signalled the event for the cancellation. Unlike the
            // POSIX port, bytes the driver had already put into the abandoned
            // buffer are lost with it; only ending threads cancel.
            request.done->Reset();
        }
        request.Forget();
    }

private:
    SysResult OpenCheck() const {
        return handle_ == INVALID_HANDLE_VALUE ? Win32Result(ERROR_INVALID_HANDLE) : SysResult{};
    }

    SysResult CanStart(const Request& request) const {
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        return request.state == Request::State::Idle ? SysResult{} : Win32Result(ERROR_BUSY);
    }

    Request& RequestOf(IoKind kind) {
        switch (kind) {
            case IoKind::Read: return read_;
            case IoKind::Write: return write_;
            case IoKind::LineEvent: break;
        }
        return lineEvent_;
    }

    // The system resets the event as it starts a read or a write; so does
    // this, for line-event waits too, so a signal always means this request.
    static void Prepare(Request& request, Event& done) {
        request.overlapped = OVERLAPPED{};
        request.overlapped.hEvent = NativeHandle(done);
        request.done = &done;
        done.Reset();
    }

    // The outcome of a request the system has just been asked for.
    IoOutcome Started(Request& request, BOOL completedAtOnce) {
        IoOutcome outcome;
        if (completedAtOnce) {
            DWORD moved = 0;
            // Completed already, so this does not wait.
            const BOOL ok = ::GetOverlappedResult(handle_, &request.overlapped, &moved, FALSE);
            outcome = FinishedOutcome(ok, moved);
        } else if (const DWORD code = ::GetLastError(); code == ERROR_IO_PENDING) {
            request.state = Request::State::Pending;
            return {IoStatus::Pending, 0, {}};
        } else {
            outcome = FailedOutcome(0, code);
        }
        request.done->Reset();
        request.Forget();
        if (outcome.status == IoStatus::Failed) ClearLineErrors();
        return outcome;
    }

    // Under the lock, on an open port. A refusal leaves the state as it was,
    // which the next request reports.
    void ClearLineErrors() { (void)::ClearCommError(handle_, nullptr, nullptr); }

    // Under the lock, on an open port. The total limit alone: no interval
    // limit ends a read early, and a limit of 0 means none at all. Writes
    // never time out.
    SysResult LimitReads(std::chrono::milliseconds limit) {
        const DWORD total = ClampedDword(static_cast<std::size_t>(std::max<std::int64_t>(limit.count(), 0)));
        if (readLimitMs_ == total) return {};
        COMMTIMEOUTS timeouts{};
        timeouts.ReadTotalTimeoutConstant = total;
        if (!::SetCommTimeouts(handle_, &timeouts)) return LastErrorResult();
        readLimitMs_ = total;
        return {};
    }

    // Cancels a pending request and waits until the system has let go of its
    // buffer and event; gives its final outcome, with the bytes it moved.
    IoOutcome EndPending(Request& request) {
        // Not found: the request has just completed by itself.
        (void)::CancelIoEx(handle_, &request.overlapped);
        DWORD moved = 0;
        const BOOL ok = ::GetOverlappedResult(handle_, &request.overlapped, &moved, TRUE);
        return FinishedOutcome(ok, moved);
    }

    const std::string name_;
    mutable std::mutex lock_;
    HANDLE handle_;
    bool dsrWatched_ = false;
    std::optional<DWORD> readLimitMs_;  // as last set; none before the first read
    bool dtrRaised_ = true;  // the driver raises DTR when it opens a port
    Request read_;
    Request write_;
    Request lineEvent_;
};

}  // namespace

std::shared_ptr<SerialPort> OpenSerialPort(const std::string& name, SysResult& error) {
    // The device namespace reaches every port, COM10 and above included.
    std::wstring path = Utf8ToWide(name);
    if (path.rfind(L"\\\\", 0) != 0) path = L"\\\\.\\" + path;
    // No sharing: a port that another program holds fails to open.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastErrorResult();
        return nullptr;
    }
    // A device without a line state is no serial port (NUL, say); refuse it
    // here, as the POSIX port refuses a non-terminal.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS noLimits{};
    if (!::GetCommState(handle, &dcb) || !::SetupComm(handle, kQueueBytes, kQueueBytes) ||
        !::SetCommTimeouts(handle, &noLimits)) {
        error = LastErrorResult();
        ::CloseHandle(handle);
        return nullptr;
    }
    error = {};
    return std::make_shared<Win32SerialPort>(name, handle);
}

}  // namespace tkr::platform
