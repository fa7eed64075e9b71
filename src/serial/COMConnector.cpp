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
    WakePort();
}

void TComConnector::Stop() {
    // The event is the only request: the loop obeys it at its next pass,
    // whatever it is doing now, so the exit code is always the stopped one.
    stopEvent_.Signal();
    WakePort();
    if (Suspended()) Resume();
}

void TComConnector::WakePort() {
    // Main thread, where PortHandle changes: the port the loop may wait on.
    if (portHandle_) portHandle_->Wake();
}

void TComConnector::Execute() {
    const std::array<platform::Event*, 2> waits{&stopEvent_, &reopenEvent_};
    for (;;) {
        if (stopEvent_.IsSignalled()) {
            stopEvent_.Reset();
            Synchronize([this] { ClosePort(); });
            SetReturnValue(kExitStopped);
            return;
        }
        if (reopenEvent_.IsSignalled()) {
            Synchronize([this] { OpenPort(); });
            if (retryOpen_) {
                // A stop during the pause is obeyed at the next pass.
                Pause(stopEvent_, kRetryPeriodMs);
                reopenEvent_.Signal();
            }
            continue;
        }
        if (!portHandle_) {
            (void)platform::WaitForAny(waits, platform::kInfinite);
            continue;
        }
        platform::PortEvents happened = 0;
        const auto waited = portHandle_->Wait(dsrWatched_ ? platform::kLineChange : 0,
                                              platform::PortClock::time_point::max(), happened);
        if (!waited.Ok()) {
            // A closed port shows up as a pending reopen or stop; anything
            // else is tried again after a pause.
            Pause(stopEvent_, kWatchRetryPauseMs);
            if (dsrWatched_) Synchronize([this] { CheckDsr(); });
        } else if (happened & platform::kLineChange) {
            Synchronize([this] { CheckDsr(); });
        }
    }
}

void TComConnector::OpenPort() {
    // On the main thread, where the name changes: this attempt takes the
    // name as it is now, so every change made so far is served by it.
    reopenEvent_.Reset();
    ClosePort();
    retryOpen_ = false;
    if (portName_.empty()) return;

    retryOpen_ = true;
    platform::SysResult error;
    portHandle_ = opener_(portName_, error);
    if (!portHandle_) return AbortOpen(std::move(error));
    if (error = portHandle_->SetLine(kDeviceLine); !error.Ok()) return AbortOpen(std::move(error));
    // Each run starts on an empty line: what the device sent before this
    // open belongs to no request of this run.
    if (error = portHandle_->DiscardQueued(); !error.Ok()) return AbortOpen(std::move(error));
    if (error = portHandle_->SetDtr(true); !error.Ok()) return AbortOpen(std::move(error));
    Fire(OnPortOpened);
    bool dsr = false;
    if (error = portHandle_->ReadDsr(dsr); !error.Ok()) return AbortOpen(std::move(error));
    dsrActive_ = dsr;
    dsrWatched_ = OnDsrOn || OnDsrOff;
    lastOpenError_ = {};
    retryOpen_ = false;
    Fire(OnDsrOn);
}

void TComConnector::AbortOpen(platform::SysResult error) {
    lastOpenError_ = std::move(error);
    if (portHandle_) {
        // A transfer thread started from OnPortOpened sees its requests fail
        // on the closed port and ends.
        portHandle_->Close();
        portHandle_.reset();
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
    Fire(OnPortClosed);
}

void TComConnector::CheckDsr() {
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
