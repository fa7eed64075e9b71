#include "serial/IOUnit.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tkr {

TIOUnit::TIOUnit(bool createSuspended, PortRef port, platform::MainThreadDispatcher& dispatcher)
    : Thread(dispatcher), port_(std::move(port)) {
    if (!port_) throw std::invalid_argument("TIOUnit needs an open port");
    SetPriority(platform::ThreadPriority::Normal);
    if (!createSuspended) Resume();
}

TIOUnit::~TIOUnit() {
    if (Suspended()) return;
    Stop();
    WaitFor();
}

void TIOUnit::Send(const ByteSequence& bytes) {
    {
        std::lock_guard lock(txLock_);
        txQueue_.insert(txQueue_.end(), bytes.begin(), bytes.end());
    }
    // A reply queued by a delivery goes out as the delivery returns; only a
    // Send from elsewhere has to wake the thread. A wake per reply would
    // also wake the supervisor's wait on the port: in the QEMU guest that
    // was twelve more system calls per page over both drivers.
    if (!delivering_) port_->Wake();
}

void TIOUnit::Stop() {
    // Signalled before the thread starts, so a suspended thread sees the stop
    // on its first pass and reads nothing.
    stopEvent_.Signal();
    port_->Wake();
    if (Suspended()) Resume();
}

void TIOUnit::Execute() {
    readLimit_ = platform::PortClock::now() + kReadLimit;
    for (;;) {
        if (StopAsked()) return End(kExitStopped);
        if (!WriteQueued() || !ReadAvailable()) return;
        if (readComplete_) {
            delivering_ = true;
            Synchronize([this] {
                if (!rxBuffer_.empty() && OnReceive) OnReceive(*this, rxBuffer_);
            });
            delivering_ = false;
            readComplete_ = readTimeUp_ = false;
            readLimit_ = platform::PortClock::now() + kReadLimit;
            continue;  // a reply queued by the delivery goes out first
        }
        bool writing = false;
        {
            std::lock_guard lock(txLock_);
            writing = !txQueue_.empty();
        }
        const platform::PortEvents interest = platform::kReadable | (writing ? platform::kWritable : 0);
        platform::PortEvents happened = 0;
        const auto waited = port_->Wait(interest, readLimit_, happened);
        if (!waited.Ok() && !AfterFailure(waited)) return;
        // Nothing happened: the read's time limit has passed.
        readTimeUp_ = waited.Ok() && happened == 0;
    }
}

bool TIOUnit::WriteQueued() {
    std::lock_guard lock(txLock_);
    if (txQueue_.empty()) return true;
    std::size_t taken = 0;
    const auto written = port_->Write(txQueue_, taken);
    // A port never reports more than it was given; the cap keeps a faulty
    // one from emptying bytes that are still to go.
    txQueue_.erase(txQueue_.begin(), txQueue_.begin() + static_cast<std::ptrdiff_t>(std::min(taken, txQueue_.size())));
    if (written.Ok()) return true;
    return AfterFailure(written);
}

bool TIOUnit::ReadAvailable() {
    std::uint8_t buffer[kReadBytes];
    std::size_t count = 0;
    const auto read = port_->ReadAvailable(std::span(buffer, kReadBytes), count);
    count = std::min(count, kReadBytes);
    rxBuffer_.insert(rxBuffer_.end(), buffer, buffer + count);
    // The read completes with the first bytes, or at its time limit with
    // nothing.
    readComplete_ = count != 0 || readTimeUp_;
    if (read.Ok()) return true;
    return AfterFailure(read);
}

bool TIOUnit::AfterFailure(const platform::SysResult& error) {
    if (!port_->IsOpen()) {
        EndOnClosedPort();
        return false;
    }
    if (error.IsLineLost()) {
        EndOnLostLine(error);
        return false;
    }
    // A stop during the pause is obeyed at the next pass.
    Pause(stopEvent_, kRetryPauseMs);
    return true;
}

void TIOUnit::End(int code) {
    SetReturnValue(code);
    stoppedEvent_.Signal();
}

void TIOUnit::EndOnClosedPort() {
    // A thread that was asked to stop has obeyed, whoever closed the port.
    End(StopAsked() ? kExitStopped : kExitPortClosed);
}

void TIOUnit::EndOnLostLine(const platform::SysResult& reason) {
    // The run is ending already; a line lost meanwhile is no news.
    if (StopAsked()) return End(kExitStopped);
    SetReturnValue(kExitLineLost);
    Synchronize([this, &reason] {
        if (OnLineLost) OnLineLost(*this, reason);
    });
    stoppedEvent_.Signal();
}

}  // namespace tkr
