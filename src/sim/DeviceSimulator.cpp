/*
 * Plays the device's side of an update: it asks for pages, checks what comes back, injects the
 * configured faults and gathers a summary. Run() prepares the state and waits for a tool;
 * PlayPages() then calls AskPage() for each page, which sends a request and waits until `answer_`
 * is settled. Incoming bytes take one path, Receive() to the scanner to HandleReply(), and Sleep()
 * uses it too, so a reply can be judged while the device is still sending or pausing.
 * `outstanding_` links replies to requests. Early ends travel as RunEnd exceptions, so sending,
 * waiting and pausing belong inside Run()'s try block.
 */
#include "sim/DeviceSimulator.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "sim/SimError.h"

namespace tkr::sim {

namespace {

// Leaves a run from any depth; Run() turns it into the summary's result.
struct RunEnd {
    Outcome Result;
    std::string Reason;
};

constexpr std::uint16_t kLastPageNumber = 0x0FFF;

// A chance of 0 returns before drawing, so a fault that is off uses up no random numbers. The
// fraction lies in [0, 1): a chance of 1 hits every time, and 0.25 hits for the lowest quarter of
// the values.
bool Roll(std::mt19937_64& random, double chance) {
    if (chance <= 0) return false;
    // 53 random bits as a fraction: the same on every standard library.
    return static_cast<double>(random() >> 11) * 0x1.0p-53 < chance;
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string Ms(std::chrono::milliseconds span) { return std::to_string(span.count()) + " ms"; }

std::string PagePrefix(std::optional<std::uint16_t> page) {
    return page ? "page " + std::to_string(*page) + ": " : "";
}

}  // namespace

void ValidateConfig(const SimConfig& config) {
    const std::size_t pages = config.Expected ? config.Expected->Pages.size() : config.PageCount;
    if (pages > kMaxPages) throw SimError("at most " + std::to_string(kMaxPages) + " pages: page numbers are 12 bits");
    const FaultPlan& faults = config.Faults;
    for (double rate : {faults.NoiseRate, faults.DamageRate, faults.RepeatRate, faults.SwapRate}) {
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(rate >= 0 && rate <= 1)) throw SimError("a rate must lie between 0 and 1");
    }
    if (faults.FailAt && *faults.FailAt >= pages) {
        throw SimError("--fail-at " + std::to_string(*faults.FailAt) + " is not below the page count " +
                       std::to_string(pages));
    }
    if (faults.CloseAt && *faults.CloseAt >= pages) {
        throw SimError("--close-at " + std::to_string(*faults.CloseAt) + " is not below the page count " +
                       std::to_string(pages));
    }
    if (faults.BeyondOffset) {
        if (*faults.BeyondOffset > 1) throw SimError("--beyond takes 0 (page N) or 1 (page N + 1)");
        // With 4095 pages, numbered 0 to 4094, page 4095 can still be asked (offset 0), but N + 1
        // would be 4096 and no longer fit.
        if (pages + *faults.BeyondOffset > kLastPageNumber) {
            throw SimError("--beyond needs a page number above the last one, and page numbers end at 4095");
        }
    }
    if (faults.ProgressPast && (*faults.ProgressPast < pages || *faults.ProgressPast > kLastPageNumber)) {
        throw SimError("--progress-past " + std::to_string(*faults.ProgressPast) + " is not between the page count " +
                       std::to_string(pages) + " and 4095");
    }
    if (faults.LastProgressAfter && (*faults.LastProgressAfter == 0 || *faults.LastProgressAfter + 1 > pages)) {
        throw SimError("--last-progress-after takes 1 to the page count - 1, here " + std::to_string(pages) + " - 1");
    }
    // With no pages, --fail-at and --close-at have already failed above because no K is below 0.
    // --beyond and --progress-past can get this far, yet PlayPages() falls silent after page 0 and
    // would never reach them.
    if (pages == 0 && (faults.FailAt || faults.CloseAt || faults.BeyondOffset || faults.ProgressPast ||
                       faults.LastProgressAfter)) {
        throw SimError("a file of no pages leaves nothing for a fault to act on");
    }
    if (config.ReplyTimeout.count() <= 0) throw SimError("--reply-timeout must be above 0");
}

// `line` and `clock` are held by reference and must outlive the simulator. The scanner gets a
// callback instead of a fixed size because the size depends on the page and on `words_`, which may
// be learned only during the run. An unusable configuration throws SimError from here, before the
// line is touched.
DeviceSimulator::DeviceSimulator(SimConfig config, DeviceLine& line, SimClock& clock, SimEvents events)
    : config_(std::move(config)),
      line_(line),
      clock_(clock),
      events_(std::move(events)),
      scanner_([this](std::uint16_t page) { return ReplySize(page); }) {
    ValidateConfig(config_);
    if (config_.Expected) {
        config_.PageCount = config_.Expected->Pages.size();
        config_.WordsPerPage = config_.Expected->WordsPerPage;
    }
}

void DeviceSimulator::Note(const std::string& text) const {
    if (events_.Note) events_.Note(text);
}

void DeviceSimulator::Trace(const std::string& text) const {
    if (events_.Trace) events_.Trace(text);
}

// Starts each run from the same state, reseeding included, so a second run draws from the same
// random sequences. A page size learned in the previous run is forgotten. `device_` is left alone
// because it counts devices across runs.
void DeviceSimulator::Reset() {
    summary_ = RunSummary{};
    summary_.PageCount = config_.PageCount;
    summary_.Line = config_.Line;
    scanner_.Clear();
    words_ = config_.WordsPerPage;
    outstanding_.clear();
    // One stream per fault, so switching one fault on does not change how the others fall.
    noiseRandom_.seed(config_.Seed ^ 0x6e6f697365ull);
    splitRandom_.seed(config_.Seed ^ 0x73706c6974ull);
    damageRandom_.seed(config_.Seed ^ 0x64616d61ull);
    repeatRandom_.seed(config_.Seed ^ 0x72657065ull);
    swapRandom_.seed(config_.Seed ^ 0x73776170ull);
    ended_ = false;
    toolGoneNoted_ = false;
    requestSerial_ = 0;
    currentPage_.reset();
    answer_ = Answer::Waiting;
}

RunSummary DeviceSimulator::Run(bool afterRun) {
    // Counts every call, even one that ends without a tool, and selects the device's versions.
    // With two listed versions, calls 0, 1, 2 and 3 use entries 0, 1, 1 and 1.
    const std::size_t device = device_++;
    if (!config_.HardwareByDevice.empty()) {
        config_.Hardware = config_.HardwareByDevice[std::min(device, config_.HardwareByDevice.size() - 1)];
    }
    if (!config_.SoftwareByDevice.empty()) {
        config_.Software = config_.SoftwareByDevice[std::min(device, config_.SoftwareByDevice.size() - 1)];
    }
    Reset();
    summary_.Hardware = config_.Hardware;
    summary_.Software = config_.Software;
    summary_.Loading = config_.Loading;
    std::optional<SimTime> deadline;
    if (config_.AttachTimeout) deadline = clock_.Now() + *config_.AttachTimeout;
    switch (line_.WaitForTool(deadline, afterRun)) {
        case ToolWait::Ready: break;
        case ToolWait::Interrupted:
            summary_.Result = Outcome::Interrupted;
            summary_.Reason = "interrupted while waiting for a tool to open the line and set it up";
            return summary_;
        case ToolWait::Timeout:
            summary_.Result = Outcome::NoReply;
            summary_.Reason = "no tool opened the line and set it up for binary transfer within " +
                              Ms(*config_.AttachTimeout);
            return summary_;
    }
    summary_.Started = true;
    summary_.LineWarnings = line_.LineWarnings(config_.Line);
    for (const auto& warning : summary_.LineWarnings) Note("warning: " + warning);
    if (config_.Expected && !config_.Loading) {
        if (!config_.Expected->AcceptsHardware(config_.Hardware)) {
            Note("the file does not list hardware " + HardwareText(config_.Hardware) + ": the tool will ask");
        }
        if (!config_.Expected->AcceptsSoftware(config_.Software)) {
            Note("the file does not list software " + SoftwareText(config_.Software) + ": the tool will ask");
        }
    }
    Note("a tool has set up the line; the device starts");

    try {
        if (config_.StartDelay.count() > 0) Sleep(clock_.Now() + config_.StartDelay);
        runStart_ = txFree_ = rxFree_ = clock_.Now();
        if (config_.Faults.Silent) StaySilent();
        PlayPages();
        // The end is marked before lingering, so the wait for the tool to leave doesn't count as
        // run time. Replies that arrive meanwhile are still checked and can turn the result below
        // into a BadReply.
        MarkEnd();
        summary_.Result = Outcome::Complete;
        summary_.Reason = "every page arrived correct";
        WaitForToolToLeave(clock_.Now() + config_.Linger);
    } catch (const RunEnd& end) {
        MarkEnd();
        summary_.Result = end.Result;
        summary_.Reason = end.Reason;
    } catch (const SimError& error) {
        MarkEnd();
        summary_.Result = Outcome::SetupError;
        summary_.Reason = error.what();
    }
    // A retry may rescue a page, but the bad reply still decides the outcome: one bad reply
    // followed by a full run gives "1 reply failed the checks (first: ...); then every page
    // arrived correct". Interruptions and line failures keep their own result, and a BadReply
    // already carries its reason.
    if (summary_.BadFrames > 0 && summary_.Result != Outcome::Interrupted && summary_.Result != Outcome::SetupError &&
        summary_.Result != Outcome::BadReply) {
        summary_.Reason = std::to_string(summary_.BadFrames) + " repl" + (summary_.BadFrames == 1 ? "y" : "ies") +
                          " failed the checks (first: " + summary_.FirstBadFrame + "); then " + summary_.Reason;
        summary_.Result = Outcome::BadReply;
    }
    if (summary_.StrayBytes > 0) Note(std::to_string(summary_.StrayBytes) + " received bytes belonged to no reply");
    return summary_;
}

// The first call fixes the figures and later ones do nothing, so the catch blocks can call it
// without spoiling an earlier mark.
void DeviceSimulator::MarkEnd() {
    if (ended_) return;
    ended_ = true;
    const SimTime end = std::max(clock_.Now(), txFree_);
    summary_.ElapsedMs = Milliseconds(end - runStart_);
    summary_.LineMs = Milliseconds(config_.Line.TimeFor(summary_.BytesSent + summary_.BytesReceived));
}

void DeviceSimulator::StaySilent() {
    Note("staying silent");
    SilentUntilTheToolLeaves("stayed silent until the tool closed the line, as --silent asked",
                             "stayed silent until interrupted, as --silent asked");
}

// Marks the end first so that the silence isn't counted. It doesn't return, which is why
// PlayPages() has no return after its calls.
void DeviceSimulator::FallSilent(const std::string& what) {
    MarkEnd();
    Note(what + "; silent from here on");
    SilentUntilTheToolLeaves(what + ", then stayed silent until the tool closed the line",
                             what + ", then stayed silent until interrupted");
}

void DeviceSimulator::SilentUntilTheToolLeaves(const std::string& left, const std::string& interrupted) {
    for (;;) {
        // A tool that closes the line and at once opens it again for its
        // next run leaves no hang-up to wait for: look for its close too.
        if (line_.ToolClosedTheLine()) throw RunEnd{Outcome::EndedAsAsked, left};
        // The short deadline brings the loop back to ToolClosedTheLine() about every 50 ms even
        // when nothing arrives. Receive() keeps checking replies meanwhile, so a wrong or
        // unrequested one is still counted. An interruption here counts as ended as asked, not as
        // Interrupted.
        switch (Receive(clock_.Now() + std::chrono::milliseconds(50))) {
            case LineWait::Readable:
            case LineWait::Timeout: break;
            case LineWait::Detached: throw RunEnd{Outcome::EndedAsAsked, left};
            case LineWait::Interrupted: throw RunEnd{Outcome::EndedAsAsked, interrupted};
        }
    }
}

void DeviceSimulator::PlayPages() {
    const std::size_t count = config_.PageCount;
    if (count == 0) {
        // The tool answers page 0 of a file of no pages with an empty page,
        // as it does for the page one past the last.
        AskPage(0, std::nullopt);
        FallSilent("asked for page 0 of a file of no pages");
    }
    std::vector<std::uint16_t> order(count);
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    // Swaps neighbours only, so a page is asked at most one place away from its turn. For four
    // pages with hits at 0 and 2 the order becomes 1, 0, 3, 2; the extra step past a swapped pair
    // stops page 0 from being carried further back.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (Roll(swapRandom_, config_.Faults.SwapRate)) {
            std::swap(order[i], order[i + 1]);
            ++i;  // a page moved back once stays put
        }
    }
    for (std::size_t index = 0; index < count; ++index) {
        if (config_.Faults.FailAt == index) {
            SendMessage(MessageCode::DeviceFailure, MakePageWord(order[index], 0));
            MarkEnd();
            const bool left = WaitForToolToLeave(clock_.Now() + config_.Linger);
            throw RunEnd{Outcome::EndedAsAsked, "sent DeviceFailure instead of asking for page " +
                                                    std::to_string(order[index]) + ", as --fail-at asked" +
                                                    (left ? "; the tool closed the line" : "")};
        }
        // Done before the last page because the Progress message after that page ends the tool's
        // run. With offset 1 the call leaves through RunEnd, so the last page isn't asked.
        if (config_.Faults.BeyondOffset && index + 1 == count) AskPastTheEnd();
        AskPage(order[index], index);
        if (config_.PageDelay.count() > 0) Pause(config_.PageDelay);
        ++summary_.PagesDone;
        const FaultPlan& faults = config_.Faults;
        if (faults.ProgressPast) {
            SendMessage(MessageCode::Progress, MakePageWord(*faults.ProgressPast, 0));
            ++summary_.ProgressMessages;
            FallSilent("reported page " + std::to_string(*faults.ProgressPast) +
                       " written, past the last page, as --progress-past asked");
        }
        if (faults.LastProgressAfter == summary_.PagesDone) {
            SendMessage(MessageCode::Progress, MakePageWord(static_cast<std::uint16_t>(count - 1), 0));
            ++summary_.ProgressMessages;
            FallSilent("reported the last page written after " + std::to_string(summary_.PagesDone) + " of " +
                       std::to_string(count) + " pages, as --last-progress-after asked");
        }
        // Progress counts pages done, so the last report ends the tool's run
        // even when pages were asked out of order.
        SendMessage(MessageCode::Progress, MakePageWord(static_cast<std::uint16_t>(summary_.PagesDone - 1), 0));
        ++summary_.ProgressMessages;
    }
    Note("all " + std::to_string(count) + " pages loaded");
}

// Offset 0 asks page N and expects an empty page, with the usual retries. Offset 1 asks page N + 1
// exactly once, since silence is the right answer and there is nothing to retry for. With 16 pages
// these are pages 16 and 17.
void DeviceSimulator::AskPastTheEnd() {
    const auto page = static_cast<std::uint16_t>(config_.PageCount + *config_.Faults.BeyondOffset);
    if (*config_.Faults.BeyondOffset == 0) {
        // The tool answers the page one past its last with an empty page.
        AskPage(page, std::nullopt);
        return;
    }
    Expect(page);
    // `true` keeps the request from being damaged; otherwise silence might only mean that its
    // checksum was refused.
    const SimTime end = SendRequest(page, true);
    const Answer answer = AwaitReply(page, end + config_.ReplyTimeout);
    if (answer == Answer::Rejected) throw RunEnd{Outcome::BadReply, PagePrefix(page) + rejection_};
    const bool left = answer == Answer::Detached || WaitForToolToLeave(clock_.Now() + config_.Linger);
    throw RunEnd{Outcome::EndedAsAsked, "asked for page " + std::to_string(page) + ", past the last page, as --beyond 1 asked; the tool did not answer" +
                                            (left ? " and closed the line" : "")};
}

// `index` is the place in the asking order and is empty for pages outside it, to which --close-at
// can't apply. Retries = 5 allows six attempts, counted from 0. Each attempt calls Expect() anew,
// so the rejection of one doesn't carry over to the next.
void DeviceSimulator::AskPage(std::uint16_t page, std::optional<std::size_t> index) {
    for (unsigned attempt = 0;; ++attempt) {
        if (attempt > 0) ++summary_.Retries;
        Expect(page);
        SimTime end = SendRequest(page, false);
        if (attempt == 0 && index && config_.Faults.CloseAt == *index) {
            MarkEnd();
            line_.Close();
            throw RunEnd{Outcome::EndedAsAsked,
                         "closed the line right after asking for page " + std::to_string(page) + ", as --close-at asked"};
        }
        // The repeat carries new flags and gets its own entry in `outstanding_`, so both replies
        // are legitimate: the first correct one settles the page and the other counts as a
        // duplicate. The reply time runs from the later request.
        if (Roll(repeatRandom_, config_.Faults.RepeatRate)) {
            ++summary_.RepeatedRequests;
            end = SendRequest(page, false);
        }
        std::string problem;
        const Answer answer = AwaitReply(page, end + config_.ReplyTimeout);
        switch (answer) {
            case Answer::Accepted:
                currentPage_.reset();
                // The reply is only all there once its last byte has crossed the line.
                Sleep(rxFree_);
                return;
            case Answer::Detached:
                throw RunEnd{Outcome::NoReply, "the tool closed the line while page " + std::to_string(page) + " was asked"};
            case Answer::Rejected: problem = rejection_; break;
            case Answer::Timeout:
            case Answer::Waiting: problem = "no reply within " + Ms(config_.ReplyTimeout); break;
        }
        // Only the last attempt picks the outcome here, but Run() still turns NoReply into
        // BadReply if an earlier attempt got a bad reply.
        if (attempt >= config_.Retries) {
            throw RunEnd{answer == Answer::Rejected ? Outcome::BadReply : Outcome::NoReply,
                         "page " + std::to_string(page) + ": " + problem + ", " + std::to_string(attempt + 1) +
                             " requests sent"};
        }
        Note("page " + std::to_string(page) + ": " + problem + "; asking again");
    }
}

void DeviceSimulator::Expect(std::uint16_t page) {
    // Set before the request goes out: its answer may arrive while the
    // device is still busy sending.
    currentPage_ = page;
    answer_ = Answer::Waiting;
}

DeviceSimulator::Answer DeviceSimulator::AwaitReply(std::uint16_t page, SimTime deadline) {
    while (answer_ == Answer::Waiting) {
        switch (Receive(deadline)) {
            case LineWait::Readable: break;
            case LineWait::Timeout:
                // Bytes left in the scanner become an incomplete reply, so the attempt is rejected
                // with a reason instead of passing for silence. If they belong to another page,
                // `answer_` is still Waiting and this is a plain timeout.
                if (auto partial = scanner_.Flush()) HandleReply(*partial);
                if (answer_ == Answer::Waiting) answer_ = Answer::Timeout;
                break;
            case LineWait::Detached: answer_ = Answer::Detached; break;
            case LineWait::Interrupted: throw RunEnd{Outcome::Interrupted, "interrupted while page " + std::to_string(page) + " was asked"};
        }
    }
    return answer_;
}

bool DeviceSimulator::WaitForToolToLeave(SimTime deadline) {
    for (;;) {
        switch (Receive(deadline)) {
            case LineWait::Readable: break;
            case LineWait::Detached: return true;
            case LineWait::Timeout:
            case LineWait::Interrupted:
                // The run's result stands; only the wait for the tool is cut short.
                if (auto partial = scanner_.Flush()) HandleReply(*partial);
                return false;
        }
    }
}

LineWait DeviceSimulator::Receive(SimTime deadline) {
    const LineWait wait = line_.WaitReadable(deadline);
    if (wait != LineWait::Readable) return wait;
    std::uint8_t buffer[4096];
    const std::size_t count = line_.Read(buffer, sizeof buffer);
    const SimTime at = clock_.Now();
    summary_.BytesReceived += count;
    if (config_.Line.Paced()) {
        // A pseudo-terminal delivers bytes faster than a real line would, so this works out when
        // they would have finished arriving. At 115200 baud an 8N2 character is 11 bits, so 100
        // bytes add about 9.5 ms, starting after any earlier bytes still on their way.
        rxFree_ = std::max(at, rxFree_) + config_.Line.TimeFor(count);
    }
    scanner_.Feed(buffer, count, at);
    while (auto reply = scanner_.Next()) HandleReply(*reply);
    summary_.StrayBytes += scanner_.TakeStrayBytes();
    return wait;
}

// Empty means that the size can't be told: the page size is still to be learned, or the page lies
// beyond N. Page N itself comes back empty, so only the overhead remains, while a page of 64 words
// adds 128 bytes.
std::optional<std::size_t> DeviceSimulator::ReplySize(std::uint16_t page) const {
    if (page < config_.PageCount) {
        if (words_) return kPageReplyOverhead + 2 * *words_;
        return std::nullopt;
    }
    if (page == config_.PageCount) return kPageReplyOverhead;
    return std::nullopt;
}

std::optional<DeviceSimulator::Outstanding> DeviceSimulator::TakeOutstanding(std::optional<std::uint16_t> page,
                                                                            std::optional<std::uint16_t> pageWord) {
    if (!page) return std::nullopt;
    // The request the reply echoes, else the oldest for the same page: a
    // request the tool never answered stays behind and must not take the
    // answer to its retry.
    auto found = outstanding_.end();
    if (pageWord) {
        found = std::find_if(outstanding_.begin(), outstanding_.end(),
                             [&](const Outstanding& entry) { return entry.PageWord == *pageWord; });
    }
    // An echo with wrong flags may match no entry exactly; falling back to the page lets
    // HandleReply() report the flags instead of calling the reply unrequested.
    if (found == outstanding_.end()) {
        found = std::find_if(outstanding_.begin(), outstanding_.end(),
                             [&](const Outstanding& entry) { return (entry.PageWord & 0x0FFF) == *page; });
    }
    if (found == outstanding_.end()) return std::nullopt;
    Outstanding entry = *found;
    outstanding_.erase(found);
    return entry;
}

// Checks run from the frame inwards: completeness, the parse with its checksum, a waiting request,
// the flags, then the content, and the first failure ends them. A reply uses up a waiting request,
// so an extra answer finds none and is reported.
void DeviceSimulator::HandleReply(const ScannedReply& reply) {
    const std::optional<std::uint16_t> page = reply.PageNumber();
    if (!reply.Complete) {
        TakeOutstanding(page, std::nullopt);
        BadFrame(page, "incomplete reply, " + std::to_string(reply.Bytes.size()) + " bytes" +
                           (reply.ExpectedSize ? " of " + std::to_string(reply.ExpectedSize) : std::string()));
        return;
    }
    ParsedPageReply parsed;
    const ReplyError error = ParsePageReply(reply.Bytes.data(), reply.Bytes.size(), parsed);
    if (error != ReplyError::None) {
        TakeOutstanding(page, std::nullopt);
        BadFrame(page, std::string(ReplyErrorText(error)) + " (" + std::to_string(reply.Bytes.size()) + " bytes)");
        return;
    }
    const std::optional<Outstanding> request = TakeOutstanding(page, parsed.PageWord);
    if (!request) {
        BadFrame(page, "a reply nobody asked for (no request for this page is waiting)");
        return;
    }
    if (request->MustNotAnswer) {
        BadFrame(page, "the tool answered a request past its " + std::to_string(config_.PageCount) +
                           " pages instead of refusing it");
        return;
    }
    if (parsed.PageWord != request->PageWord) {
        BadFrame(page, "page word " + Hex(request->PageWord, 4) + " came back as " + Hex(parsed.PageWord, 4) +
                           " (flags not echoed)");
        return;
    }
    // `page` has a value here: without one TakeOutstanding() returns nothing and the reply was
    // turned away above.
    if (auto problem = CheckContent(*page, parsed)) {
        BadFrame(page, *problem);
        return;
    }
    // A reply that starts before its request has fully left would give a negative turnaround, so
    // it adds no sample.
    if (reply.FirstByteAt >= request->RequestEnd) {
        summary_.TurnaroundMs.push_back(Milliseconds(reply.FirstByteAt - request->RequestEnd));
    }
    // A late answer to an earlier attempt also settles the current page. Once the page is settled,
    // further correct answers, such as the second one to a repeated request, only count as
    // duplicates.
    if (currentPage_ == page && answer_ == Answer::Waiting) {
        answer_ = Answer::Accepted;
        Trace("page " + std::to_string(*page) + ": reply correct, " + std::to_string(reply.Bytes.size()) + " bytes");
    } else {
        ++summary_.DuplicateReplies;
        Trace("page " + std::to_string(*page) + ": another correct reply");
    }
}

std::optional<std::string> DeviceSimulator::CheckContent(std::uint16_t page, const ParsedPageReply& reply) {
    if (page == config_.PageCount) {
        const bool zeroHeader =
            std::all_of(reply.Header.begin(), reply.Header.end(), [](std::uint8_t byte) { return byte == 0; });
        if (!reply.Words.empty() || !zeroHeader) return "the page past the last must come back empty, with a zero header";
        return std::nullopt;
    }
    // The first reply that gets this far sets the page size for the run, and from then on
    // ReplySize() can tell the scanner how long a reply should be.
    if (!words_) {
        words_ = reply.Words.size();
        Note("pages have " + std::to_string(*words_) + " words, as the first reply shows");
    } else if (reply.Words.size() != *words_) {
        return std::to_string(reply.Words.size()) + " words, expected " + std::to_string(*words_);
    }
    if (!config_.Expected) return std::nullopt;
    // The index stays below the page count: page N returned above, and N + 1 is only asked with
    // MustNotAnswer set, which HandleReply() rejects before this check.
    const TVarLoadPage& expected = config_.Expected->Pages[page];
    for (std::size_t i = 0; i < expected.Header.size(); ++i) {
        if (reply.Header[i] != expected.Header[i]) {
            return "header byte " + std::to_string(i) + " is " + Hex(reply.Header[i], 2) + ", the file has " +
                   Hex(expected.Header[i], 2);
        }
    }
    for (std::size_t i = 0; i < expected.Words.size(); ++i) {
        if (reply.Words[i] != expected.Words[i]) {
            return "word " + std::to_string(i) + " is " + Hex(reply.Words[i], 4) + ", the file has " +
                   Hex(expected.Words[i], 4);
        }
    }
    return std::nullopt;
}

void DeviceSimulator::BadFrame(std::optional<std::uint16_t> page, const std::string& text) {
    const std::string full = PagePrefix(page) + text;
    ++summary_.BadFrames;
    if (summary_.FirstBadFrame.empty()) summary_.FirstBadFrame = full;
    Note("bad reply: " + full);
    // A bad reply for another page is counted but doesn't cut the current wait short. One whose
    // page can't be read is taken as the answer to the current request.
    if (answer_ == Answer::Waiting && currentPage_ && (!page || *page == *currentPage_)) {
        answer_ = Answer::Rejected;
        rejection_ = text;
    }
}

SimTime DeviceSimulator::SendRequest(std::uint16_t page, bool mustNotAnswer) {
    // The flags run through all sixteen values, so an echo that drops or
    // mixes them up shows.
    const std::uint16_t pageWord = MakePageWord(page, static_cast<std::uint8_t>(requestSerial_++ & 0x0F));
    ByteSequence frame = Encode(MessageCode::PageRequest, pageWord);
    const bool damaged = !mustNotAnswer && Roll(damageRandom_, config_.Faults.DamageRate);
    if (damaged) {
        // Flips one of the 16 bits in bytes 10 and 11; a flip always changes the frame, whereas a
        // random value might equal the old one. Bit 13, for example, is byte 11 with mask 0x20.
        const auto bit = static_cast<unsigned>(damageRandom_() % 16);
        frame[10 + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ++summary_.DamagedRequests;
    }
    ++summary_.Requests;
    Trace("request page " + std::to_string(page) + " word " + Hex(pageWord, 4) + (damaged ? " (damaged)" : ""));
    // The entry below is added after sending because it needs the new `txFree_`. Nothing is
    // received between the last write and that line, so a reply can't be handled before its entry
    // exists.
    SendFrame(std::move(frame));
    // A damaged request must go unanswered, so it waits for nothing.
    if (!damaged) outstanding_.push_back({pageWord, txFree_, mustNotAnswer});
    return txFree_;
}

ByteSequence DeviceSimulator::Encode(MessageCode code, std::uint16_t pageWord) const {
    // Every message carries the versions, though the tool reads them only in requests.
    DeviceMessage message;
    message.Code = code;
    message.SoftwareVersion = config_.Software;
    message.HardwareVersionMinor = config_.Hardware.Minor;
    message.HardwareVersionRevision = config_.Hardware.Revision;
    message.HardwareVersionMajor = config_.Loading ? kLoadingModeMajor : config_.Hardware.Major;
    message.PageWord = pageWord;
    const auto encoded = EncodeDeviceMessage(message);
    return ByteSequence(encoded.begin(), encoded.end());
}

// Progress and DeviceFailure expect no reply, so nothing goes into `outstanding_` and the checksum
// isn't damaged. Noise and splitting still apply, through SendFrame().
void DeviceSimulator::SendMessage(MessageCode code, std::uint16_t pageWord) {
    Trace((code == MessageCode::Progress ? "progress " : "device failure ") + std::to_string(pageWord & 0x0FFF));
    SendFrame(Encode(code, pageWord));
}

void DeviceSimulator::SendFrame(ByteSequence frame) {
    if (Roll(noiseRandom_, config_.Faults.NoiseRate)) {
        ByteSequence noise(1 + noiseRandom_() % 8);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(noiseRandom_());
        summary_.NoiseBytes += noise.size();
        WritePaced(noise.data(), noise.size());
    }
    if (!config_.Faults.Split || frame.size() < 2) {
        WritePaced(frame.data(), frame.size());
        return;
    }
    // Gives 2 to 4 parts. Drawing the cuts from a shuffled list of 1 to size - 1 keeps them
    // distinct, so no part is empty: cuts 4 and 9 in a 12-byte frame give parts of 4, 5 and 3
    // bytes.
    const std::size_t parts = std::min<std::size_t>(2 + splitRandom_() % 3, frame.size());
    std::vector<std::size_t> cuts(frame.size() - 1);
    std::iota(cuts.begin(), cuts.end(), std::size_t{1});
    std::shuffle(cuts.begin(), cuts.end(), splitRandom_);
    cuts.resize(parts - 1);
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(frame.size());
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        if (from > 0) Pause(config_.Faults.SplitGap);
        WritePaced(frame.data() + from, cut - from);
        from = cut;
    }
}

void DeviceSimulator::WritePaced(const std::uint8_t* data, std::size_t size) {
    const auto write = [&](const std::uint8_t* from, std::size_t count) {
        if (!line_.Write(from, count) && !toolGoneNoted_) {
            toolGoneNoted_ = true;
            Note("no tool holds the line: what the device sends is lost");
        }
    };
    summary_.BytesSent += size;
    if (!config_.Line.Paced()) {
        write(data, size);
        txFree_ = clock_.Now();
        return;
    }
    // Each byte goes to the line when a UART would have finished sending it,
    // never earlier; bytes that fell due together go in one write.
    const SimTime start = std::max(clock_.Now(), txFree_);
    std::size_t sent = 0;
    while (sent < size) {
        // Due times are reckoned from `start`, so a late wake-up isn't added to the next byte.
        // With 95.5 us a byte, waking at 300 us finds three bytes due (286 us) but not the fourth
        // (382 us), and the three go out in one write.
        Sleep(start + config_.Line.TimeFor(sent + 1));
        const SimTime now = clock_.Now();
        std::size_t due = sent + 1;
        while (due < size && start + config_.Line.TimeFor(due + 1) <= now) ++due;
        write(data + sent, due - sent);
        sent = due;
    }
    txFree_ = start + config_.Line.TimeFor(size);
}

void DeviceSimulator::Sleep(SimTime until) {
    // The line is full duplex: what arrives while the device waits is taken
    // in at once, so arrival times and the tool's turnaround stay true.
    while (clock_.Now() < until) {
        switch (Receive(until)) {
            case LineWait::Readable:
            case LineWait::Timeout: break;
            case LineWait::Interrupted: throw RunEnd{Outcome::Interrupted, "interrupted by a signal"};
            case LineWait::Detached:
                // With the tool gone, Receive() would return at once each time and the loop would
                // spin, so the clock alone covers the rest.
                if (!clock_.SleepUntil(until)) throw RunEnd{Outcome::Interrupted, "interrupted by a signal"};
                return;
        }
    }
}

// The span counts from the moment the last byte has left, so a gap is a true silence on the
// device's side of the line. It is added to PausesMs in full before the sleep starts.
void DeviceSimulator::Pause(std::chrono::milliseconds span) {
    summary_.PausesMs += static_cast<double>(span.count());
    Sleep(std::max(clock_.Now(), txFree_) + span);
}

}  // namespace tkr::sim
