#pragma once
// What the simulated boot loader needs from its end of the line and from
// time. The program gives it a pseudo-terminal or a tty and the steady clock;
// tests give it an in-memory tool and a clock that only moves when told.
// One thread uses a line and its clock at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/LineFormat.h"

namespace tkr::sim {

using SimTime = std::chrono::steady_clock::time_point;

class SimClock {
public:
    virtual ~SimClock() = default;
    virtual SimTime Now() = 0;
    // False when interrupted (SIGINT, SIGTERM) before `until`.
    virtual bool SleepUntil(SimTime until) = 0;
};

enum class ToolWait { Ready, Timeout, Interrupted };
enum class LineWait { Readable, Timeout, Detached, Interrupted };

class DeviceLine {
public:
    virtual ~DeviceLine() = default;

    // Blocks until a tool holds the line and has set it up for binary
    // transfer, like a device that is switched on once the tool listens.
    // `afterRun`: a tool that was attached for the previous run must let
    // go first, so a new run starts only with a newly opened line.
    virtual ToolWait WaitForTool(std::optional<SimTime> deadline, bool afterRun) = 0;

    // Readable as long as received bytes are waiting, even after the tool
    // has gone; Detached only once nothing is left to read.
    virtual LineWait WaitReadable(SimTime deadline) = 0;

    // True once the tool of this run has closed the line, even if a tool has
    // opened it again since; false where nothing tells.
    virtual bool ToolClosedTheLine() { return false; }

    // Up to `capacity` bytes; 0 when none are waiting.
    virtual std::size_t Read(std::uint8_t* into, std::size_t capacity) = 0;

    // False when no tool holds the line: the bytes are lost, as on a cable
    // whose far end is closed. Throws SimError when the line itself fails.
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;

    // Pulls the cable: the tool's end sees a hang-up. Nothing works afterwards.
    virtual void Close() = 0;

    // How the tool's setup of the line differs from what the device uses,
    // one sentence each; empty when nothing can be seen or all is well.
    virtual std::vector<std::string> LineWarnings(const LineFormat& device) {
        (void)device;
        return {};
    }
};

}  // namespace tkr::sim
