#pragma once
// The simulator's POSIX end of the line: a pseudo-terminal it creates or a
// tty it is given, the steady clock, and SIGINT/SIGTERM turned into the end
// of every wait. Linux only; the simulator is a test tool.
//
// Threads: a line and its clock belong to the thread that runs the
// simulator. Interrupter::Trigger may be called from any thread or from a
// signal handler.

#include <atomic>
#include <string>

#include "sim/DeviceLine.h"

namespace tkr::sim {

class Interrupter {
public:
    Interrupter();  // throws SimError
    ~Interrupter();
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

    // Readable from the first Trigger on, for good.
    int Fd() const { return read_; }
    void Trigger();  // async-signal-safe
    bool Triggered() const { return triggered_.load(); }

    // SIGINT and SIGTERM trigger this interrupter; a second one of them ends
    // the process the default way. One catching interrupter per process.
    void CatchSignals();
    int CaughtSignal() const { return signal_.load(); }

private:
    static void OnSignal(int number);

    int read_ = -1;
    int write_ = -1;
    std::atomic<bool> triggered_{false};
    std::atomic<int> signal_{0};
};

class SteadyClock : public SimClock {
public:
    explicit SteadyClock(const Interrupter* interrupter = nullptr);
    SimTime Now() override;
    bool SleepUntil(SimTime until) override;

private:
    const Interrupter* interrupter_;
};

// Reading, writing and waiting on a file descriptor, shared by both lines.
class FdLine : public DeviceLine {
public:
    ~FdLine() override;
    FdLine(const FdLine&) = delete;
    FdLine& operator=(const FdLine&) = delete;

    LineWait WaitReadable(SimTime deadline) override;
    std::size_t Read(std::uint8_t* into, std::size_t capacity) override;
    bool Write(const std::uint8_t* data, std::size_t size) override;
    void Close() override;

protected:
    FdLine(int fd, const Interrupter* interrupter) : fd_(fd), interrupter_(interrupter) {}
    // Polls the descriptor and the interrupter; -1 on an interrupt, else the revents.
    int PollOnce(short events, SimTime deadline);
    bool HungUp();

    int fd_;
    const Interrupter* interrupter_;
    bool hangupSeen_ = false;  // since the last time a tool was found ready
    bool endOfInput_ = false;  // the last read found the far end gone, not just no data
};

// The master of a new pseudo-terminal pair. The tool opens the slave.
class PtyLine : public FdLine {
public:
    explicit PtyLine(const Interrupter* interrupter = nullptr);  // throws SimError
    ~PtyLine() override;
    const std::string& SlavePath() const { return slavePath_; }

    // Ready once the slave is open (no hang-up on the master) and the tool
    // has switched off canonical input and echo.
    ToolWait WaitForTool(std::optional<SimTime> deadline, bool afterRun) override;
    std::vector<std::string> LineWarnings(const LineFormat& device) override;
    bool ToolClosedTheLine() override;

private:
    // True when a holder of the slave has closed it since the last call. A
    // tool that closes and at once opens the line again leaves no hang-up
    // on the master to see; the close still shows here.
    bool SlaveClosed();

    std::string slavePath_;
    int closes_ = -1;  // inotify descriptor watching the slave for closes
};

// A serial device given by path, set up by the simulator itself. Nothing
// tells when a tool on the far end is listening, so runs start at once.
class TtyLine : public FdLine {
public:
    TtyLine(const std::string& path, const LineFormat& format, const Interrupter* interrupter = nullptr);
    ToolWait WaitForTool(std::optional<SimTime> deadline, bool afterRun) override;
};

}  // namespace tkr::sim
