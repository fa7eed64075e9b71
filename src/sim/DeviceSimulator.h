#pragma once
// The ТКР-417 boot loader's end of the line: asks the tool for every page,
// checks each reply, reports progress, and misbehaves on demand.
//
// Single-threaded: Run() does all its waiting on the line and the clock it
// was given, and an interrupt of either ends the run with a summary.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "protocol/Frames.h"
#include "sim/BskFile.h"
#include "sim/DeviceLine.h"
#include "sim/LineFormat.h"
#include "sim/ReplyScanner.h"
#include "sim/RunSummary.h"
#include "sim/Versions.h"

namespace tkr::sim {

// Rates are chances between 0 and 1, drawn from the run's seed, so a run
// with the same flags and seed misbehaves the same way again.
struct FaultPlan {
    double NoiseRate = 0;    // chance per frame of 1-8 random bytes in front of it
    bool Split = false;      // every frame in 2-4 writes ...
    std::chrono::milliseconds SplitGap{30};  // ... this far apart
    double DamageRate = 0;   // chance per page request of a damaged checksum
    std::optional<std::size_t> FailAt;  // DeviceFailure instead of the request with this index
    std::optional<unsigned> BeyondOffset;  // before the last page, ask page N (0) or N + 1 (1)
    double RepeatRate = 0;   // chance per page of its request sent twice back to back
    double SwapRate = 0;     // chance per page of being asked after the next one
    bool Silent = false;     // never says a word
    std::optional<std::size_t> CloseAt;  // close the line right after this request
    // Devices that lie about what they wrote, each then silent until the
    // tool closes the line:
    std::optional<std::uint16_t> ProgressPast;      // after page 0, Progress for this page (page count ... 4095)
    std::optional<std::size_t> LastProgressAfter;   // after this many pages, Progress for the last page
};

struct SimConfig {
    HardwareVersion Hardware;
    std::uint16_t Software = 0x1A2B;
    bool Loading = false;  // requests carry hardware major 0xFF
    // A crate of devices on one line: the k-th run (from 0) plays a device
    // with the k-th versions, the last ones again once a list runs out;
    // empty: Hardware and Software for every run.
    std::vector<HardwareVersion> HardwareByDevice;
    std::vector<std::uint16_t> SoftwareByDevice;

    std::size_t PageCount = 16;
    std::optional<std::size_t> WordsPerPage;  // learned from the first reply when unset
    std::optional<BskContent> Expected;       // the file the tool loaded: every byte is checked

    LineFormat Line;
    std::chrono::milliseconds ReplyTimeout{1000};
    unsigned Retries = 5;  // requests sent again for one page before giving up
    std::chrono::milliseconds PageDelay{0};   // flash write after each page
    std::chrono::milliseconds StartDelay{0};  // from the tool's setup of the line to the first request
    std::chrono::milliseconds Linger{1000};   // at the end, how long to wait for the tool to close the line
    std::optional<std::chrono::milliseconds> AttachTimeout;  // unset: wait for a tool as long as it takes

    FaultPlan Faults;
    std::uint64_t Seed = 417;
};

// Throws SimError when the settings cannot make a run.
void ValidateConfig(const SimConfig& config);

struct SimEvents {
    std::function<void(const std::string&)> Note;   // what an engineer watching wants to know
    std::function<void(const std::string&)> Trace;  // every frame
};

class DeviceSimulator {
public:
    DeviceSimulator(SimConfig config, DeviceLine& line, SimClock& clock, SimEvents events = {});

    // One update run: waits for a tool, plays every page, returns what happened.
    // `afterRun`: a later run of the same line (see DeviceLine::WaitForTool).
    RunSummary Run(bool afterRun = false);

private:
    enum class Answer { Waiting, Accepted, Rejected, Timeout, Detached };
    struct Outstanding {
        std::uint16_t PageWord = 0;
        SimTime RequestEnd{};
        bool MustNotAnswer = false;
    };

    void Reset();
    void PlayPages();
    [[noreturn]] void StaySilent();
    [[noreturn]] void FallSilent(const std::string& what);
    [[noreturn]] void SilentUntilTheToolLeaves(const std::string& left, const std::string& interrupted);
    void AskPage(std::uint16_t page, std::optional<std::size_t> index);
    void AskPastTheEnd();
    void Expect(std::uint16_t page);
    Answer AwaitReply(std::uint16_t page, SimTime deadline);
    bool WaitForToolToLeave(SimTime deadline);

    ByteSequence Encode(MessageCode code, std::uint16_t pageWord) const;
    SimTime SendRequest(std::uint16_t page, bool mustNotAnswer);
    void SendMessage(MessageCode code, std::uint16_t pageWord);
    void SendFrame(ByteSequence frame);
    void WritePaced(const std::uint8_t* data, std::size_t size);
    void Sleep(SimTime until);
    void Pause(std::chrono::milliseconds span);
    void MarkEnd();

    LineWait Receive(SimTime deadline);
    void HandleReply(const ScannedReply& reply);
    void BadFrame(std::optional<std::uint16_t> page, const std::string& text);
    std::optional<std::string> CheckContent(std::uint16_t page, const ParsedPageReply& reply);
    std::optional<Outstanding> TakeOutstanding(std::optional<std::uint16_t> page,
                                               std::optional<std::uint16_t> pageWord);
    std::optional<std::size_t> ReplySize(std::uint16_t page) const;

    void Note(const std::string& text) const;
    void Trace(const std::string& text) const;

    SimConfig config_;
    DeviceLine& line_;
    SimClock& clock_;
    SimEvents events_;

    // One run's state, set up by Reset().
    RunSummary summary_;
    ReplyScanner scanner_;
    std::optional<std::size_t> words_;
    std::deque<Outstanding> outstanding_;
    std::mt19937_64 noiseRandom_, splitRandom_, damageRandom_, repeatRandom_, swapRandom_;
    SimTime runStart_{}, txFree_{}, rxFree_{};
    bool ended_ = false;
    bool toolGoneNoted_ = false;
    std::uint32_t requestSerial_ = 0;
    std::optional<std::uint16_t> currentPage_;
    Answer answer_ = Answer::Waiting;
    std::string rejection_;
    std::size_t device_ = 0;  // runs begun so far: which device of the crate is on the line
};

}  // namespace tkr::sim
