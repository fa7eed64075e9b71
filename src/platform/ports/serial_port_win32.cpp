#include "ports/SerialPort.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "os/Win32Text.h"
#include "ports/NetworkAddress.h"
#include "ports/network_port.h"

// How the port maps onto Win32: the port is opened for overlapped I/O with no
// time limits, and the overlapped requests live inside the port. Wait keeps a
// 1-byte read pending for readability, looks at the one write in flight for
// writability and keeps WaitCommEvent pending for DSR, each with an event of
// the port's own, and sleeps in WaitForMultipleObjects on those and on the
// waiter's wake event. ReadAvailable hands over the byte such a read took,
// then reads what the driver reports queued, which completes at once. Write
// copies the bytes into the one overlapped write; while that is in flight the
// line takes nothing more, and its bytes count as taken only once it has
// completed, as many as the completion says: the caller keeps them at the
// front of what it offers next, so a write that fails half way is offered
// again from its first byte not sent. After a failure the port clears the
// line's error state itself, as the driver stops transfers until that is
// done.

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
        case ERROR_BROKEN_PIPE:  // Wine, when the far end of its pseudo-terminal has closed
            return true;
        default:
            return false;
    }
}

SysResult IoFailure(DWORD code) {
    return LineGone(code) ? SysResult::LineLost(static_cast<int>(code), SystemErrorText(code)) : Win32Result(code);
}

// A finished request's answer. Wine reports ERROR_TIMEOUT where Windows
// reports success with what moved.
SysResult Finished(BOOL ok) {
    if (ok) return {};
    const DWORD code = ::GetLastError();
    return code == ERROR_TIMEOUT ? SysResult{} : IoFailure(code);
}

// The driver's queues, each way: room for a reply and more.
constexpr DWORD kQueueBytes = 4096;

DWORD ClampedDword(std::size_t value) {
    return static_cast<DWORD>(std::min<std::size_t>(value, std::numeric_limits<DWORD>::max()));
}

DWORD MsUntil(PortClock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - PortClock::now()).count();
    return static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
}

class Handle {
public:
    explicit Handle(bool manualReset) : handle_(::CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
    ~Handle() {
        if (handle_) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }

private:
    const HANDLE handle_;
};

// One overlapped request the port keeps going between calls.
struct Request {
    explicit Request() : event(true) {}
    Handle event;
    OVERLAPPED overlapped{};
    bool pending = false;

    void Prepare() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.Get();
    }
    bool Done() const { return HasOverlappedIoCompleted(&overlapped); }
};

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort(std::string name, HANDLE handle) : name_(std::move(name)), handle_(handle) {}

    ~Win32SerialPort() override { Close(); }

    bool EventsReady() const {
        return dataWake_.Get() && lineWake_.Get() && read_.event.Get() && write_.event.Get() && line_.event.Get();
    }

    const std::string& Name() const override { return name_; }

    bool IsOpen() const override {
        std::lock_guard lock(lock_);
        return handle_ != INVALID_HANDLE_VALUE;
    }

    void Close() override {
        std::unique_lock lock(lock_);
        if (handle_ == INVALID_HANDLE_VALUE) return;
        closing_ = true;
        ::SetEvent(dataWake_.Get());
        ::SetEvent(lineWake_.Get());
        // Waits end at once on the wake: this is bounded.
        left_.wait(lock, [&] { return waiters_ == 0; });
        for (Request* request : {&read_, &write_, &line_}) {
            if (!request->pending) continue;
            // Not found: the request has just completed by itself.
            (void)::CancelIoEx(handle_, &request->overlapped);
            DWORD moved = 0;
            (void)::GetOverlappedResult(handle_, &request->overlapped, &moved, TRUE);
            request->pending = false;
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

    SysResult ReadDsr(bool& active) override {
        active = false;
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        DWORD status = 0;
        if (!::GetCommModemStatus(handle_, &status)) {
            const DWORD code = ::GetLastError();
            return NoModemControl(code) ? SysResult{} : Win32Result(code);
        }
        active = dsrSeen_ = (status & MS_DSR_ON) != 0;
        return {};
    }

    SysResult DiscardQueued() override {
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        if (!::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR)) return LastErrorResult();
        return {};
    }

    SysResult ReadAvailable(std::span<std::uint8_t> into, std::size_t& count) override {
        count = 0;
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        if (into.empty()) return {};
        SettleRead();
        if (!readFailure_.Ok()) return std::exchange(readFailure_, {});
        // Bytes that came after the one it waits for stay queued behind it.
        if (read_.pending) return {};
        if (haveByte_) {
            into[count++] = readByte_;
            haveByte_ = false;
        }
        COMSTAT status{};
        DWORD errors = 0;
        const DWORD queued = ::ClearCommError(handle_, &errors, &status) ? status.cbInQue : 0;
        const DWORD wanted = std::min(queued, ClampedDword(into.size() - count));
        if (wanted == 0) return {};
        // What is queued already: this completes without waiting for the line.
        read_.Prepare();
        DWORD moved = 0;
        BOOL ok = ::ReadFile(handle_, into.data() + count, wanted, nullptr, &read_.overlapped);
        if (ok || ::GetLastError() == ERROR_IO_PENDING) ok = ::GetOverlappedResult(handle_, &read_.overlapped, &moved, TRUE);
        count += moved;
        auto finished = Finished(ok);
        if (!finished.Ok()) ClearLineErrors();
        return finished;
    }

    SysResult Write(std::span<const std::uint8_t> bytes, std::size_t& count) override {
        count = 0;
        std::lock_guard lock(lock_);
        if (auto closed = OpenCheck(); !closed.Ok()) return closed;
        // The bytes offered start with those of the write in flight.
        if (auto previous = FinishWrite(count); !previous.Ok()) return previous;
        count = std::min(count, bytes.size());
        if (write_.pending || count == bytes.size()) return {};
        const auto rest = bytes.subspan(count);
        writeBytes_.assign(rest.begin(), rest.end());
        write_.Prepare();
        if (::WriteFile(handle_, writeBytes_.data(), ClampedDword(writeBytes_.size()), nullptr, &write_.overlapped) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            write_.pending = true;
            return {};
        }
        const DWORD code = ::GetLastError();
        ClearLineErrors();
        return IoFailure(code);
    }

    SysResult Wait(PortEvents interest, PortClock::time_point deadline, PortEvents& happened) override {
        happened = 0;
        const bool data = (interest & (kReadable | kWritable)) != 0;
        HANDLE handles[2] = {data ? dataWake_.Get() : lineWake_.Get(), nullptr};
        DWORD count = 1;
        {
            std::lock_guard lock(lock_);
            if (auto closed = OpenCheck(); !closed.Ok()) return closed;
            if (closing_) return Win32Result(ERROR_INVALID_HANDLE);
            if (interest & kReadable) happened |= ArmRead(handles[count], count);
            if ((interest & kWritable) && write_.pending && !write_.Done()) {
                handles[count++] = write_.event.Get();
            } else if (interest & kWritable) {
                happened |= kWritable;
            }
            if (interest & kLineChange) happened |= ArmLineWatch(handles[count], count);
            if (happened == 0) ++waiters_;
        }
        if (happened != 0) return {};
        SysResult result;
        for (;;) {
            const DWORD timeout = MsUntil(deadline);
            const DWORD which = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
            if (which == WAIT_TIMEOUT) {
                if (PortClock::now() < deadline) continue;
                break;
            }
            if (which >= WAIT_OBJECT_0 + count) {
                result = LastErrorResult();
                break;
            }
            const HANDLE signalled = handles[which - WAIT_OBJECT_0];
            if (which == WAIT_OBJECT_0) happened |= kWoken;
            if (signalled == read_.event.Get()) happened |= kReadable;
            if (signalled == write_.event.Get()) happened |= kWritable;
            if (signalled == line_.event.Get()) happened |= kLineChange;
            break;
        }
        std::lock_guard lock(lock_);
        --waiters_;
        if (closing_) {
            left_.notify_all();
            return Win32Result(ERROR_INVALID_HANDLE);
        }
        if (happened & kLineChange) HarvestLineEvent();
        return result;
    }

    void Wake() override {
        ::SetEvent(dataWake_.Get());
        ::SetEvent(lineWake_.Get());
    }

private:
    SysResult OpenCheck() const {
        return handle_ == INVALID_HANDLE_VALUE ? Win32Result(ERROR_INVALID_HANDLE) : SysResult{};
    }

    // Under the lock: kReadable when there is something to read now, or adds
    // the event of a pending 1-byte read.
    PortEvents ArmRead(HANDLE& slot, DWORD& count) {
        SettleRead();
        if (haveByte_ || !readFailure_.Ok()) return kReadable;
        if (!read_.pending) {
            COMSTAT status{};
            DWORD errors = 0;
            if (::ClearCommError(handle_, &errors, &status) && status.cbInQue > 0) return kReadable;
            read_.Prepare();
            if (!::ReadFile(handle_, &readByte_, 1, nullptr, &read_.overlapped) && ::GetLastError() != ERROR_IO_PENDING) {
                readFailure_ = IoFailure(::GetLastError());
                ClearLineErrors();
                return kReadable;
            }
            read_.pending = true;
            SettleRead();
            if (haveByte_ || !readFailure_.Ok()) return kReadable;
            if (!read_.pending) return kReadable;  // a hint; the next wait makes another
        }
        slot = read_.event.Get();
        ++count;
        return 0;
    }

    // Under the lock: takes the answer of the 1-byte read once it has one.
    // Windows cancels a request when the thread that made it ends; such a
    // read took nothing, and the next wait makes another.
    void SettleRead() {
        if (!read_.pending || !read_.Done()) return;
        read_.pending = false;
        DWORD moved = 0;
        if (::GetOverlappedResult(handle_, &read_.overlapped, &moved, FALSE) || ::GetLastError() == ERROR_TIMEOUT) {
            haveByte_ = moved == 1;
            return;
        }
        const DWORD code = ::GetLastError();
        if (code == ERROR_OPERATION_ABORTED) return;
        readFailure_ = IoFailure(code);
        ClearLineErrors();
    }

    // Under the lock: kLineChange when DSR is not as last seen, or adds the
    // event of a pending WaitCommEvent. A line without modem lines never
    // changes: nothing is added, and the wait is for the rest alone.
    PortEvents ArmLineWatch(HANDLE& slot, DWORD& count) {
        if (noModemLines_) return 0;
        DWORD status = 0;
        if (::GetCommModemStatus(handle_, &status) && ((status & MS_DSR_ON) != 0) != dsrSeen_) return kLineChange;
        if (!line_.pending) {
            if (!::SetCommMask(handle_, EV_DSR)) {
                noModemLines_ = NoModemControl(::GetLastError());
                return noModemLines_ ? 0 : kLineChange;
            }
            line_.Prepare();
            if (!::WaitCommEvent(handle_, &eventMask_, &line_.overlapped)) {
                const DWORD code = ::GetLastError();
                if (code != ERROR_IO_PENDING) {
                    noModemLines_ = NoModemControl(code);
                    return noModemLines_ ? 0 : kLineChange;
                }
            }
            line_.pending = true;
        }
        if (line_.Done()) {
            HarvestLineEvent();
            return kLineChange;
        }
        slot = line_.event.Get();
        ++count;
        return 0;
    }

    void HarvestLineEvent() {
        line_.pending = false;
        DWORD ignored = 0;
        (void)::GetOverlappedResult(handle_, &line_.overlapped, &ignored, FALSE);
        // A line event may mean a line error as well.
        ClearLineErrors();
    }

    // Under the lock: the write in flight, if it has ended, with the bytes
    // it moved in `moved`; its failure is told to the next Write.
    SysResult FinishWrite(std::size_t& moved) {
        moved = 0;
        if (!write_.pending || !write_.Done()) return {};
        write_.pending = false;
        DWORD done = 0;
        const BOOL ok = ::GetOverlappedResult(handle_, &write_.overlapped, &done, FALSE);
        moved = std::min<std::size_t>(done, writeBytes_.size());
        if (ok) return {};
        const DWORD code = ::GetLastError();
        // Cancelled as the thread that wrote ended: that run is over.
        if (code == ERROR_TIMEOUT || code == ERROR_OPERATION_ABORTED) return {};
        ClearLineErrors();
        return IoFailure(code);
    }

    // Under the lock, on an open port. A refusal leaves the state as it was,
    // which the next call reports.
    void ClearLineErrors() { (void)::ClearCommError(handle_, nullptr, nullptr); }

    const std::string name_;
    mutable std::mutex lock_;
    std::condition_variable left_;  // a Wait has returned; Close waits for the last one
    HANDLE handle_;
    bool closing_ = false;
    int waiters_ = 0;
    bool dtrRaised_ = true;  // the driver raises DTR when it opens a port
    bool dsrSeen_ = false;
    bool noModemLines_ = false;
    Handle dataWake_{false};
    Handle lineWake_{false};
    Request read_;
    std::uint8_t readByte_ = 0;  // the system writes here while the read is pending
    bool haveByte_ = false;       // it took one, not yet handed over
    SysResult readFailure_;       // it failed: told to the next ReadAvailable
    Request write_;
    std::vector<std::uint8_t> writeBytes_;
    Request line_;
    DWORD eventMask_ = 0;  // filled by WaitCommEvent, never examined
};

}  // namespace

std::shared_ptr<SerialPort> OpenSerialPort(const std::string& name, SysResult& error) {
    if (IsNetworkPortName(name)) return OpenNetworkPort(name, error);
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
    auto port = std::make_shared<Win32SerialPort>(name, handle);
    if (!port->EventsReady()) {
        error = LastErrorResult();
        return nullptr;
    }
    error = {};
    return port;
}

OpenFailure KindOfOpenFailure(const SysResult& error) {
    switch (static_cast<DWORD>(error.Code())) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DEVICE_NOT_CONNECTED: return OpenFailure::Missing;
        // A COM port is opened for exclusive use: one that another program
        // holds answers "access denied".
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY: return OpenFailure::Busy;
        default: return OpenFailure::Other;
    }
}

}  // namespace tkr::platform
