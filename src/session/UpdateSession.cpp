#include "session/UpdateSession.h"

#include <algorithm>

namespace tkr {

// The transfer thread as the run sees it.
class TUpdateSession::Transfer final : public TTransferLink {
public:
    Transfer(TUpdateSession& session, TUpdateRun& run, const PortRef& port)
        : session_(session), unit_(std::make_unique<TIOUnit>(true, port, session.dispatcher_)),
          delivery_(std::make_shared<Delivery>()) {
        // The handler keeps its own share of the delivery state: this link
        // may be destroyed while the handler is still running.
        unit_->OnReceive = [delivery = delivery_, &run](TIOUnit& sender, ByteSequence& buffer) {
            delivery->Run([&] { run.ScanReceivedFrames(&sender, buffer); });
        };
        unit_->OnLineLost = [delivery = delivery_, &run](TIOUnit& sender, const platform::SysResult& reason) {
            delivery->Run([&] { run.LineLost(&sender, reason.Text()); });
        };
    }

    ~Transfer() override {
        if (delivery_->depth > 0) {
            // Called from inside this thread's own delivery: it cannot be
            // waited for here, nor its handler replaced while it runs.
            // Stopped now, destroyed later by the session.
            delivery_->detached = true;
            unit_->Stop();
            session_.stopped_.push_back({std::move(unit_), delivery_});
        }
    }

    void Send(const ByteSequence& bytes) override { unit_->Send(bytes); }
    void Stop() override { unit_->Stop(); }
    void StartIfSuspended() override {
        if (unit_->Suspended()) unit_->Resume();
    }
    bool WaitStopped(int timeoutMs) override {
        // The thread is held in its own call further up this stack: it stops
        // once that call has returned, and waiting here would only freeze the
        // main thread until the time runs out.
        if (delivery_->depth > 0) return unit_->StoppedEvent().IsSignalled();
        return session_.dispatcher_.WaitServing(unit_->StoppedEvent(), timeoutMs);
    }

private:
    TUpdateSession& session_;
    std::unique_ptr<TIOUnit> unit_;
    std::shared_ptr<Delivery> delivery_;
};

TUpdateSession::TUpdateSession(TWindowOps& window, platform::MainThreadDispatcher& dispatcher, PortOpener opener)
    : dispatcher_(dispatcher),
      supervisor_(std::make_unique<TComConnector>(true, dispatcher, std::move(opener))),
      run_(std::make_unique<TUpdateRun>(window, static_cast<TTransferFactory&>(*this),
                                        static_cast<TPortSupervisorLink*>(this))) {
    supervisor_->OnPortOpened = [this](TComConnector& sender) {
        sender.OnPortClosed = [this](TComConnector&) { run_->PortClosed(); };
        if (sender.PortHandle()) {
            for (const std::string& note : sender.PortHandle()->TakeNotes()) run_->TraceNote(note);
        }
        run_->PortOpened();
    };
    supervisor_->OnOpenFailed = [this](TComConnector&) { run_->PortOpenFailed(); };
    if (supervisor_->Suspended()) supervisor_->Resume();
}

TUpdateSession::~TUpdateSession() { Shutdown(); }

std::unique_ptr<TTransferLink> TUpdateSession::CreateTransfer(TUpdateRun& run) {
    BuryDelivering();
    return std::make_unique<Transfer>(*this, run, supervisor_->PortHandle());
}

void TUpdateSession::BuryDelivering() {
    // Only threads that have obeyed their stop can be destroyed without
    // waiting on a delivery that may still be on the stack.
    std::erase_if(stopped_, [](const Stopped& s) { return s.Unit->StoppedEvent().IsSignalled(); });
}

void TUpdateSession::Shutdown() {
    if (!supervisor_) return;
    run_->ReleaseTransfer(kShutdownWaitMs);
    // A thread whose delivery is further up this stack (a box open inside
    // it, the session ended from there) stops only once that has returned:
    // it is not waited for here, and is destroyed after it has stopped.
    for (const Stopped& s : stopped_) {
        if (s.Delivering->depth == 0) dispatcher_.WaitServing(s.Unit->StoppedEvent(), kShutdownWaitMs);
    }
    BuryDelivering();

    supervisor_->OnPortClosed = nullptr;
    supervisor_->SetPortName("");
    supervisor_->Stop();
    supervisor_->WaitFor();
    run_->SetSupervisor(nullptr);
    supervisor_.reset();
}

}  // namespace tkr
