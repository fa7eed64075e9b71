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
    // port meanwhile). The run stays, without a supervisor. Bounded whatever
    // is on the stack: called from inside a transfer thread's delivery (a box
    // the run opened there), that thread is left to stop once the delivery
    // has returned and is destroyed with the session.
    void Shutdown();

private:
    class Transfer;

    // The deliveries of one transfer thread, shared by its link and its handlers.
    struct Delivery {
        int depth = 0;          // deliveries of this thread on the main thread's stack
        bool detached = false;  // the run has let go of this thread

        // Hands one of the thread's events to the run, counted while it is on the stack.
        template <typename Handler>
        void Run(Handler&& handler) {
            if (detached) return;
            ++depth;
            struct Leave {
                int& depth;
                ~Leave() { --depth; }
            } leave{depth};
            handler();
        }
    };

    struct Stopped {
        std::unique_ptr<TIOUnit> Unit;
        std::shared_ptr<Delivery> Delivering;
    };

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
    std::vector<Stopped> stopped_;
};

}  // namespace tkr
