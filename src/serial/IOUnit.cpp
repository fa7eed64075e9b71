#include "serial/IOUnit.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace tkr {

namespace {

std::uint32_t ReadCount(const platform::IoOutcome& outcome) {
    // A port never reports more than was asked for; the cap keeps a faulty
    // one from reaching past the buffer.
    return std::min<std::uint32_t>(outcome.count, TIOUnit::kReadBytes);
}

}  // namespace

TIOUnit::TIOUnit(bool createSuspended, PortRef port, platform::MainThreadDispatcher& dispatcher)
    : Thread(dispatcher), port_(std::move(port)) {
    if (!port_) throw std::invalid_argument("TIOUnit needs an open port");
    // The first pass delivers and issues the first read.
    readKickEvent_.Signal();
    SetPriority(platform::ThreadPriority::Normal);
    if (!createSuspended) Resume();
}

TIOUnit::~TIOUnit() {
    if (Suspended()) return;
    stopEvent_.Signal();
    WaitFor();
}

void TIOUnit::Send(const ByteSequence& bytes) {
    {
        std::lock_guard lock(txLock_);
        txQueue_.insert(txQueue_.end(), bytes.begin(), bytes.end());
    }
    writeKickEvent_.Signal();
}

void TIOUnit::Stop() {
    // Signalled before the thread starts, so a suspended thread sees the stop
    // on its first wait and issues no read.
    stopEvent_.Signal();
    if (Suspended()) Resume();
}

void TIOUnit::Execute() {
    bytesRead_ = 0;
    bytesWritten_ = 0;
    // The port must not use this object's buffers and events once the body
    // has returned: the owner may destroy it, and the port stays open.
    struct CancelOnExit {
        platform::SerialPort& port;
        ~CancelOnExit() {
            port.Cancel(platform::IoKind::Read);
            port.Cancel(platform::IoKind::Write);
        }
    } cancelOnExit{*port_};

    // The stop event is the only way out besides a port that is gone, so the
    // wait needs no periodic wake.
    const std::array<platform::Event*, 5> waits{&stopEvent_, &readDoneEvent_, &readKickEvent_, &writeDoneEvent_,
                                                &writeKickEvent_};
    for (;;) {
        switch (platform::WaitForAny(waits, platform::kInfinite)) {
            case 0:
                stopEvent_.Reset();
                SetReturnValue(kExitStopped);
                stoppedEvent_.Signal();
                return;
            case 1: {
                const auto outcome = port_->TakeResult(platform::IoKind::Read);
                readDoneEvent_.Reset();
                if (outcome.status == platform::IoStatus::Pending) break;
                bytesRead_ = ReadCount(outcome);
                if (outcome.status == platform::IoStatus::Failed && !AfterFailure(outcome)) return;
                if (!ReadKick()) return;
                break;
            }
            case 2:
                if (!ReadKick()) return;
                break;
            case 3: {
                const auto outcome = port_->TakeResult(platform::IoKind::Write);
                writeDoneEvent_.Reset();
                if (outcome.status == platform::IoStatus::Pending) break;
                writeOutstanding_ = false;
                bytesWritten_ = WrittenCount(outcome);
                if (outcome.status == platform::IoStatus::Failed && !AfterFailure(outcome)) return;
                if (!WriteKick()) return;
                break;
            }
            case 4:
                if (!WriteKick()) return;
                break;
            default:
                break;
        }
    }
}

bool TIOUnit::ReadKick() {
    if (bytesRead_ != 0) {
        rxBuffer_.insert(rxBuffer_.end(), readBuffer_, readBuffer_ + bytesRead_);
        bytesRead_ = 0;
    }
    Synchronize([this] { DeliverReceived(); });

    std::fill(std::begin(readBuffer_), std::end(readBuffer_), std::uint8_t{0});
    // The receiver has left what it could not use yet: a partial message.
    const std::size_t buffered = rxBuffer_.size();
    const platform::ReadTerms terms{buffered < messageSize_ ? messageSize_ - buffered : 1, kReadLimit};
    const auto outcome = port_->StartRead(readBuffer_, terms, readDoneEvent_);
    switch (outcome.status) {
        case platform::IoStatus::Completed:
            bytesRead_ = ReadCount(outcome);
            readKickEvent_.Signal();
            break;
        case platform::IoStatus::Pending:
            readKickEvent_.Reset();
            break;
        case platform::IoStatus::Failed:
            bytesRead_ = ReadCount(outcome);
            if (!AfterFailure(outcome)) return false;
            readKickEvent_.Signal();
            break;
    }
    return true;
}

bool TIOUnit::WriteKick() {
    // The completion of the outstanding write carries on with this step.
    if (writeOutstanding_) {
        writeKickEvent_.Reset();
        return true;
    }
    {
        std::lock_guard lock(txLock_);
        if (bytesWritten_ != 0) {
            if (txQueue_.size() >= bytesWritten_) {
                txQueue_.erase(txQueue_.begin(), txQueue_.begin() + bytesWritten_);
            } else {
                txQueue_.clear();
            }
            bytesWritten_ = 0;
        }
        if (txQueue_.empty()) {
            // Reset under the lock: a Send after this appends and kicks
            // again, so nothing is missed and an idle line costs no CPU.
            writeKickEvent_.Reset();
            return true;
        }
        writeBuffer_ = txQueue_;
    }
    const auto outcome = port_->StartWrite(writeBuffer_, writeDoneEvent_);
    switch (outcome.status) {
        case platform::IoStatus::Completed:
            bytesWritten_ = WrittenCount(outcome);
            writeKickEvent_.Signal();
            break;
        case platform::IoStatus::Pending:
            writeOutstanding_ = true;
            writeKickEvent_.Reset();
            break;
        case platform::IoStatus::Failed:
            bytesWritten_ = WrittenCount(outcome);
            if (!AfterFailure(outcome)) return false;
            writeKickEvent_.Signal();
            break;
    }
    return true;
}

std::uint32_t TIOUnit::WrittenCount(const platform::IoOutcome& outcome) const {
    // A count beyond the write itself empties only what was written: bytes
    // that Send queued meanwhile are still to go.
    return std::min<std::uint32_t>(outcome.count, static_cast<std::uint32_t>(writeBuffer_.size()));
}

bool TIOUnit::AfterFailure(const platform::IoOutcome& outcome) {
    if (!port_->IsOpen()) {
        EndOnClosedPort();
        return false;
    }
    if (outcome.lineLost) {
        EndOnLostLine(outcome.error);
        return false;
    }
    // A stop during the pause is obeyed at the next wait.
    stopEvent_.Wait(kRetryPauseMs);
    return true;
}

void TIOUnit::EndOnClosedPort() {
    SetReturnValue(kExitPortClosed);
    stoppedEvent_.Signal();
}

void TIOUnit::EndOnLostLine(const platform::SysResult& reason) {
    if (stopEvent_.IsSignalled()) {
        // The run is ending already; a line lost meanwhile is no news.
        stopEvent_.Reset();
        SetReturnValue(kExitStopped);
        stoppedEvent_.Signal();
        return;
    }
    SetReturnValue(kExitLineLost);
    // Nothing more goes to the port: the requests are withdrawn before the
    // owner hears of it and perhaps lets the port go.
    port_->Cancel(platform::IoKind::Read);
    port_->Cancel(platform::IoKind::Write);
    Synchronize([this, &reason] {
        if (OnLineLost) OnLineLost(*this, reason);
    });
    stoppedEvent_.Signal();
}

void TIOUnit::DeliverReceived() {
    if (!rxBuffer_.empty() && OnReceive) OnReceive(*this, rxBuffer_);
}

}  // namespace tkr
