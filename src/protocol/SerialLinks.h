#pragma once
// The serial layer as the update run sees it. The session layer implements
// these over the real transfer thread and port supervisor; the tests over
// fakes.
//
// Thread rules: the run calls every member on the main thread. The transfer
// thread's received bytes reach TUpdateRun::ScanReceivedFrames through a
// synchronous call on the main thread, while that thread waits.

#include <memory>
#include <string>

#include "protocol/Frames.h"

namespace tkr {

class TUpdateRun;

// The transfer thread of one run. Destroying it waits until its thread has
// ended.
class TTransferLink {
public:
    virtual ~TTransferLink() = default;

    // Queues `bytes` for writing, after anything queued before.
    virtual void Send(const ByteSequence& bytes) = 0;
    // Asks the thread to finish; a suspended thread is started so it can.
    virtual void Stop() = 0;
    virtual void StartIfSuspended() = 0;
    // Waits at most `timeoutMs` for the thread's stopped signal, serving the
    // workers' synchronous calls meanwhile; true when it was signalled.
    virtual bool WaitStopped(int timeoutMs) = 0;
};

// The port supervisor. The empty name closes the open port, which then
// stays closed; a name equal to the current one changes nothing.
class TPortSupervisorLink {
public:
    virtual ~TPortSupervisorLink() = default;

    virtual void SetPortName(const std::string& name) = 0;
    virtual std::string PortName() const = 0;
};

// Creates the transfer thread of a new run on the port the supervisor has
// just opened: suspended, with its received-bytes event bound to
// run.ScanReceivedFrames.
class TTransferFactory {
public:
    virtual ~TTransferFactory() = default;

    virtual std::unique_ptr<TTransferLink> CreateTransfer(TUpdateRun& run) = 0;
};

}  // namespace tkr
