#include "platform/Console.h"

namespace tkr::platform {

InputResult StandardInput::ReadLine(int timeoutMs, std::string& line) {
    bool filled = false;
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            line.assign(pending_, 0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return InputResult::Line;
        }
        if (ended_) {
            if (pending_.empty()) return InputResult::End;
            line.swap(pending_);
            pending_.clear();
            return InputResult::Line;
        }
        // One wait per call: a line typed so far without its Enter is not an
        // answer yet, and the caller looks at its own state in between.
        if (filled) return InputResult::Timeout;
        ended_ = !Fill(timeoutMs);
        filled = true;
    }
}

}  // namespace tkr::platform
