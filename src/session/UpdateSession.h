#pragma once
// The update run wired to the real serial threads: what the main window and
// the terminal front end each own for their whole life. It creates the run
// and the port supervisor, hands the supervisor's events to the run, and
// builds a transfer thread on the open port whenever the run asks for one.
//
// Thread rules: construct, use and destroy on the main thread, the one the
// dispatcher serves. Every event of the two worker threads reaches the run
// through the dispatcher's synchronous calls.

#include <memory>
#include <vector>

#include "threads/MainThread.h"
#include "protocol/SerialLinks.h"
#include "protocol/UpdateRun.h"
#include "protocol/WindowOps.h"
#include "serial/COMConnector.h"
#include "serial/IOUnit.h"

namespace tkr {

class TUpdateSession final : private TTransferFactory, private TPortSupervisorLink {
public:
    // Creates the empty run and starts the supervisor with its opened and
    // open-failed events wired to the run.
    TUpdateSession(TWindowOps& window, platform::MainThreadDispatcher& dispatcher,
                   PortOpener opener = &platform::OpenSerialPort);
    // Shuts down if the owner has not.
    ~TUpdateSession() override;

    TUpdateRun& Run() { return *run_; }
    // Null after Shutdown.
    TComConnector* Supervisor() { return supervisor_.get(); }

    // The main window's destruction order: the transfer thread is stopped,
    // waited for (at most 5000 ms) and destroyed; then the supervisor loses
    // its port-closed event, is given the empty name, stopped and waited for
    // while its synchronous calls are served (it drops DTR and closes the
    // port meanwhile). The run stays, without a supervisor.
    void Shutdown();

private:
    class Transfer;

    std::unique_ptr<TTransferLink> CreateTransfer(TUpdateRun& run) override;
    void SetPortName(const std::string& name) override { supervisor_->SetPortName(name); }
    std::string PortName() const override { return supervisor_->PortName(); }

    void BuryDelivering();

    platform::MainThreadDispatcher& dispatcher_;
    std::unique_ptr<TComConnector> supervisor_;
    std::unique_ptr<TUpdateRun> run_;
    // Transfer threads let go of while they were delivering to the run, that
    // is, from inside their own delivery further up the main thread's stack:
    // destroying one there would wait for itself. They are stopped and
    // destroyed once their delivery has returned.
    std::vector<std::unique_ptr<TIOUnit>> stopped_;
};

}  // namespace tkr
