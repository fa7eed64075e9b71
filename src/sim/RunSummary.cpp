/*
 * Turns the record of one run into two reports, a JSON object for programs and labelled text lines
 * for people. Both get their turnaround figures from SummarizeTurnarounds and the result's name
 * and number from OutcomeName and ExitCode, so they cannot disagree on these. The JSON rounds
 * times to three decimals, while the text prints turnarounds with three and the run's times with
 * one.
 */
#include "sim/RunSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tkr::sim {

namespace {

// Keeps the value a number, so the JSON holds 1.235 for 1.23456 and not a string.
double Round3(double value) { return std::round(value * 1000.0) / 1000.0; }

// A number too long for the buffer is cut short by snprintf, not written past its end.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

// With no default label, a compiler can warn when a new outcome has no name here. The return after
// the switch serves values outside the enum.
const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Complete: return "complete";
        case Outcome::BadReply: return "bad-reply";
        case Outcome::SetupError: return "setup-error";
        case Outcome::EndedAsAsked: return "ended-as-asked";
        case Outcome::NoReply: return "no-reply";
        case Outcome::Interrupted: return "interrupted";
    }
    return "unknown";
}

int ExitCode(Outcome outcome) { return static_cast<int>(outcome); }

// The samples come by value, so sorting them leaves the order in the caller's summary alone.
TurnaroundStats SummarizeTurnarounds(std::vector<double> samples) {
    TurnaroundStats stats;
    stats.Count = samples.size();
    // front, back and the clamp below need at least one sample. Without any, the figures stay 0
    // and Count tells why.
    if (samples.empty()) return stats;
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double fraction) {
        // The rank counts from 1 and is rounded up, so the result is a measured sample and not an
        // average of two. Of 4 samples the median is the 2nd; of 150 the 99th percentile is the
        // 149th, from 148.5.
        const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
        return samples[std::clamp<std::size_t>(index, 1, samples.size()) - 1];
    };
    stats.MinMs = samples.front();
    stats.MedianMs = rank(0.5);
    stats.P99Ms = rank(0.99);
    stats.MaxMs = samples.back();
    return stats;
}

nlohmann::json SummaryJson(const RunSummary& s) {
    const TurnaroundStats turnaround = SummarizeTurnarounds(s.TurnaroundMs);
    // Inner lists of pairs that start with a string become objects. This json type keeps its keys
    // sorted, so the output does not follow the order written here. The theoretical time is
    // rounded after adding: 1.0004 and 1.0004 show as 1.0 each but give 2.001 together.
    nlohmann::json json = {
        {"result", OutcomeName(s.Result)},
        {"exit_code", ExitCode(s.Result)},
        {"reason", s.Reason},
        {"started", s.Started},
        {"hardware", HardwareText(s.Hardware)},
        {"software", SoftwareText(s.Software)},
        {"loading", s.Loading},
        {"pages", {{"total", s.PageCount}, {"done", s.PagesDone}}},
        {"bytes_sent", s.BytesSent},
        {"bytes_received", s.BytesReceived},
        {"noise_bytes", s.NoiseBytes},
        {"stray_bytes", s.StrayBytes},
        {"requests", s.Requests},
        {"retries", s.Retries},
        {"damaged_requests", s.DamagedRequests},
        {"repeated_requests", s.RepeatedRequests},
        {"progress_messages", s.ProgressMessages},
        {"bad_frames", s.BadFrames},
        {"first_bad_frame", s.FirstBadFrame},
        {"duplicate_replies", s.DuplicateReplies},
        {"turnaround_ms",
         {{"count", turnaround.Count},
          {"min", Round3(turnaround.MinMs)},
          {"median", Round3(turnaround.MedianMs)},
          {"p99", Round3(turnaround.P99Ms)},
          {"max", Round3(turnaround.MaxMs)}}},
        {"elapsed_ms", Round3(s.ElapsedMs)},
        {"line_ms", Round3(s.LineMs)},
        {"pauses_ms", Round3(s.PausesMs)},
        {"theoretical_ms", Round3(s.LineMs + s.PausesMs)},
        {"line",
         {{"baud", s.Line.Baud},
          {"frame", s.Line.FrameText()},
          {"bits_per_byte", s.Line.BitsPerByte()},
          {"paced", s.Line.Paced()}}},
        {"line_warnings", s.LineWarnings},
    };
    return json;
}

// Labels are padded to 12 columns so that the values line up; a new line needs the same width.
std::string SummaryText(const RunSummary& s) {
    const TurnaroundStats turnaround = SummarizeTurnarounds(s.TurnaroundMs);
    std::string text;
    text += "result:     " + std::string(OutcomeName(s.Result)) + " (exit " + std::to_string(ExitCode(s.Result)) +
            "): " + s.Reason + "\n";
    text += "pages:      " + std::to_string(s.PagesDone) + " of " + std::to_string(s.PageCount) + "\n";
    text += "bytes:      " + std::to_string(s.BytesSent) + " sent (" + std::to_string(s.NoiseBytes) + " noise), " +
            std::to_string(s.BytesReceived) + " received (" + std::to_string(s.StrayBytes) + " stray)\n";
    text += "requests:   " + std::to_string(s.Requests) + ", retries " + std::to_string(s.Retries) + ", damaged " +
            std::to_string(s.DamagedRequests) + ", repeated " + std::to_string(s.RepeatedRequests) + "; progress " +
            std::to_string(s.ProgressMessages) + "\n";
    text += "bad frames: " + std::to_string(s.BadFrames) + (s.FirstBadFrame.empty() ? "" : " (first: " + s.FirstBadFrame + ")") +
            "; duplicate replies " + std::to_string(s.DuplicateReplies) + "\n";
    // Zeros would read like measured times, so a run without replies says so in words. The JSON
    // shows the zeros beside a count of 0.
    if (turnaround.Count > 0) {
        text += "turnaround: min " + Fixed(turnaround.MinMs, 3) + " ms, median " + Fixed(turnaround.MedianMs, 3) +
                " ms, p99 " + Fixed(turnaround.P99Ms, 3) + " ms, max " + Fixed(turnaround.MaxMs, 3) + " ms (" +
                std::to_string(turnaround.Count) + " replies)\n";
    } else {
        text += "turnaround: no replies\n";
    }
    // On an unpaced line the time the bytes would take says nothing about the elapsed time, so the
    // text leaves it out. The JSON gives it either way, with the paced flag beside it.
    if (s.Line.Paced()) {
        text += "time:       " + Fixed(s.ElapsedMs, 1) + " ms elapsed; the bytes of both ways take " +
                Fixed(s.LineMs, 1) + " ms at " + std::to_string(s.Line.Baud) + " " + s.Line.FrameText() + " (" +
                std::to_string(s.Line.BitsPerByte()) + " bits a byte) + " + Fixed(s.PausesMs, 1) +
                " ms planned pauses = " + Fixed(s.LineMs + s.PausesMs, 1) + " ms\n";
    } else {
        text += "time:       " + Fixed(s.ElapsedMs, 1) + " ms elapsed, unpaced; " + Fixed(s.PausesMs, 1) +
                " ms planned pauses\n";
    }
    for (const auto& warning : s.LineWarnings) text += "warning:    " + warning + "\n";
    return text;
}

}  // namespace tkr::sim
