#include "serial/COMConnector.h"

#include <array>
#include <utility>

namespace tkr {

namespace {

constexpr platform::LineSettings kDeviceLine{115200, 8, platform::Parity::None, 2, false};

}  // namespace

TComConnector::TComConnector(bool createSuspended, platform::MainThreadDispatcher& dispatcher, PortOpener opener)
    : Thread(dispatcher), opener_(std::move(opener)) {
    SetPriority(platform::ThreadPriority::Highest);
    if (!createSuspended) Resume();
}

TComConnector::~TComConnector() {
    if (!Suspended()) {
        OnPortOpened = OnOpenFailed = OnPortClosed = OnDsrOn = OnDsrOff = nullptr;
        Stop();
        WaitFor();
    }
    if (portHandle_) {
        portHandle_->Close();
        portHandle_.reset();
    }
}

void TComConnector::SetPortName(const std::string& name) {
    if (name == portName_) return;
    portName_ = name;
    reopenEvent_.Signal();
}

void TComConnector::Stop() {
    // The event is the only request: the loop obeys it at its next wait,
    // whatever pass it is in now, so the exit code is always the stopped one.
    stopEvent_.Signal();
    if (Suspended()) Resume();
}

void TComConnector::Execute() {
    const std::array<platform::Event*, 4> waits{&stopEvent_, &reopenEvent_, &commWaitEvent_, &dsrCheckEvent_};
    for (;;) {
        switch (platform::WaitForAny(waits, platform::kInfinite)) {
            case 0:
                stopEvent_.Reset();
                Synchronize([this] { ClosePort(); });
                SetReturnValue(kExitStopped);
                return;
            case 1:
                Synchronize([this] { OpenPort(); });
                if (portHandle_) {
                    dsrCheckEvent_.Signal();
                } else if (!stopEvent_.Wait(kRetryPeriodMs)) {
                    reopenEvent_.Signal();
                }
                break;
            case 2:
                if (portHandle_) {
                    const auto outcome = portHandle_->TakeResult(platform::IoKind::LineEvent);
                    if (outcome.status == platform::IoStatus::Failed) stopEvent_.Wait(kWatchRetryPauseMs);
                }
                commWaitEvent_.Reset();
                ArmDsrWatch();
                break;
            case 3:
                ArmDsrWatch();
                break;
            default:
                // A failed wait: a port that is still open is closed all the
                // same, so DTR drops and the owner hears of it.
                Synchronize([this] { ClosePort(); });
                return;
        }
    }
}

void TComConnector::ArmDsrWatch() {
    Synchronize([this] { CheckDsr(); });
    // A closed port shows up as a pending reopen, which outranks this.
    if (!portHandle_) return;
    const auto outcome = portHandle_->StartLineEventWait(commWaitEvent_);
    switch (outcome.status) {
        case platform::IoStatus::Completed:
            dsrCheckEvent_.Signal();
            break;
        case platform::IoStatus::Pending:
            break;
        case platform::IoStatus::Failed:
            stopEvent_.Wait(kWatchRetryPauseMs);
            dsrCheckEvent_.Signal();
            break;
    }
}

void TComConnector::OpenPort() {
    ClosePort();
    if (portName_.empty()) return;

    platform::SysResult error;
    portHandle_ = opener_(portName_, error);
    if (!portHandle_) return AbortOpen(std::move(error));
    if (error = portHandle_->SetLine(kDeviceLine); !error.Ok()) return AbortOpen(std::move(error));
    // Each run starts on an empty line: what the device sent before this
    // open belongs to no request of this run.
    if (error = portHandle_->DiscardQueued(); !error.Ok()) return AbortOpen(std::move(error));
    if (error = portHandle_->SetDtr(true); !error.Ok()) return AbortOpen(std::move(error));
    if (error = portHandle_->WatchDsrChanges(); !error.Ok()) return AbortOpen(std::move(error));
    Fire(OnPortOpened);
    bool dsr = false;
    if (error = portHandle_->ReadDsr(dsr); !error.Ok()) return AbortOpen(std::move(error));
    dsrActive_ = dsr;
    lastOpenError_ = {};
    Fire(OnDsrOn);
    reopenEvent_.Reset();
}

void TComConnector::AbortOpen(platform::SysResult error) {
    lastOpenError_ = std::move(error);
    if (portHandle_) {
        // A transfer thread started from OnPortOpened sees its requests fail
        // on the closed port and ends.
        portHandle_->Close();
        portHandle_.reset();
        commWaitEvent_.Reset();
    }
    Fire(OnOpenFailed);
}

void TComConnector::ClosePort() {
    if (!portHandle_) return;
    // Closing goes on whatever the line says; a hung-up line refuses this.
    (void)portHandle_->SetDtr(false);
    if (dsrActive_) Fire(OnDsrOff);
    portHandle_->Close();
    portHandle_.reset();
    // Closing ends the DSR watch with a failure; that is no news about a line.
    commWaitEvent_.Reset();
    Fire(OnPortClosed);
}

void TComConnector::CheckDsr() {
    dsrCheckEvent_.Reset();
    bool dsr = false;
    // A failed read counts as DSR inactive.
    if (!portHandle_ || !portHandle_->ReadDsr(dsr).Ok()) dsr = false;
    if (dsr == dsrActive_) return;
    dsrActive_ = dsr;
    Fire(dsr ? OnDsrOn : OnDsrOff);
}

void TComConnector::Fire(const NotifyEvent& slot) {
    if (slot) slot(*this);
}

}  // namespace tkr
