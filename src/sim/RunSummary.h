#pragma once
// What one simulated update run did, as the program reports it at the end.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/LineFormat.h"
#include "sim/Versions.h"

namespace tkr::sim {

// The program's exit status is the outcome's value.
enum class Outcome {
    Complete = 0,      // every page arrived correct
    BadReply = 1,      // the tool sent a wrong reply (checksum, page word, size, content) or answered
                       // what it should not have
    SetupError = 2,    // arguments, files, the pseudo-terminal or tty
    EndedAsAsked = 3,  // a fault flag ended the run early, and every reply until then was correct
    NoReply = 4,       // no reply after the retries, the tool closed the line, or no tool came
    Interrupted = 5,   // SIGINT or SIGTERM
};

const char* OutcomeName(Outcome outcome);
int ExitCode(Outcome outcome);

struct TurnaroundStats {
    std::size_t Count = 0;
    double MinMs = 0, MedianMs = 0, P99Ms = 0, MaxMs = 0;
};

// Nearest-rank median and 99th percentile.
TurnaroundStats SummarizeTurnarounds(std::vector<double> samplesMs);

struct RunSummary {
    Outcome Result = Outcome::Complete;
    std::string Reason;
    bool Started = false;  // a tool set up the line and the device began

    // The versions this run's device asked with.
    HardwareVersion Hardware;
    std::uint16_t Software = 0;
    bool Loading = false;

    std::size_t PageCount = 0;
    std::size_t PagesDone = 0;  // pages whose reply was correct and whose progress was sent

    std::uint64_t BytesSent = 0;  // every byte the device put on the line, noise included
    std::uint64_t BytesReceived = 0;
    std::uint64_t NoiseBytes = 0;
    std::uint64_t StrayBytes = 0;  // received bytes that belonged to no reply

    std::size_t Requests = 0;  // page requests sent, repeats and damaged ones included
    std::size_t Retries = 0;   // requests sent again after a timeout or a bad reply
    std::size_t DamagedRequests = 0;
    std::size_t RepeatedRequests = 0;
    std::size_t ProgressMessages = 0;
    std::size_t BadFrames = 0;  // replies that failed a check
    std::string FirstBadFrame;
    std::size_t DuplicateReplies = 0;  // correct answers to requests already answered

    // From a request's last byte on the line to the first byte of its reply.
    std::vector<double> TurnaroundMs;

    double ElapsedMs = 0;  // first byte of the run to the end of its last frame on the line
    double LineMs = 0;     // what all bytes, both ways, take on the line one after the other; the
                           // line is full duplex, so repeated requests can overlap their replies
    double PausesMs = 0;   // planned pauses: flash writes, gaps inside split frames
    LineFormat Line;
    std::vector<std::string> LineWarnings;
};

nlohmann::json SummaryJson(const RunSummary& summary);
std::string SummaryText(const RunSummary& summary);

}  // namespace tkr::sim
