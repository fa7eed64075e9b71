/*
 * Formats one progress sample as text, leaving out the figures that cannot be worked out yet.
 */
#include "cli/ProgressLine.h"

#include <cmath>

#include <fmt/format.h>

namespace tkr::cli {

std::string ProgressText(const ProgressSample& sample) {
    std::string text = sample.Caption.empty() ? std::string() : sample.Caption + " ";
    text += fmt::format("page {}/{}", sample.PagesDone, sample.PageCount);
    if (sample.Seconds <= 0) return text;
    text += fmt::format(", {:.0f} B/s", static_cast<double>(sample.BytesSent) / sample.Seconds);
    if (sample.PagesDone > 0 && sample.PagesDone <= sample.PageCount) {
        // 12 of 64 pages in 4 s leave 52 * 4 / 12 = 17.3 s, shown as 0:17. The condition above
        // rules out a division by zero and a negative time.
        const double left = (sample.PageCount - sample.PagesDone) * sample.Seconds / sample.PagesDone;
        const long whole = std::lround(left);
        text += fmt::format(", {}:{:02} left", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace tkr::cli
