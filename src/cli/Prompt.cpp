#include "cli/Prompt.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tkr::cli {

namespace {

// How often the reader looks at its stop flag; bounds the wait when a
// question ends without an answer.
constexpr int kReadSliceMs = 100;

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Reads lines on its own thread, one each time the main thread asks for
// one, and wakes the main thread when it has it.
class AnswerReader {
public:
    AnswerReader(Terminal& terminal, platform::MainThreadDispatcher& dispatcher)
        : terminal_(terminal), dispatcher_(dispatcher), thread_([this] { Read(); }) {}

    ~AnswerReader() {
        {
            std::lock_guard lock(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void Request() {
        {
            std::lock_guard lock(lock_);
            wanted_ = true;
        }
        changed_.notify_all();
    }

    bool Ready() {
        std::lock_guard lock(lock_);
        return ended_ || line_.has_value();
    }

    // False once the input has ended.
    bool Take(std::string& line) {
        std::lock_guard lock(lock_);
        if (!line_) return false;
        line = std::move(*line_);
        line_.reset();
        return true;
    }

private:
    void Read() {
        std::string line;
        for (;;) {
            {
                std::unique_lock lock(lock_);
                changed_.wait(lock, [&] { return stop_ || wanted_; });
                if (stop_) return;
            }
            const auto result = terminal_.ReadLine(kReadSliceMs, line);
            if (result == platform::InputResult::Timeout) continue;
            {
                std::lock_guard lock(lock_);
                wanted_ = false;
                if (result == platform::InputResult::Line) line_ = line;
                ended_ = result == platform::InputResult::End;
            }
            dispatcher_.WakeWaiter();
            if (result == platform::InputResult::End) return;
        }
    }

    Terminal& terminal_;
    platform::MainThreadDispatcher& dispatcher_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool wanted_ = false;
    std::optional<std::string> line_;
    bool ended_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

std::optional<bool> ParseAnswer(std::string_view line) {
    std::string answer(Trimmed(line));
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
    for (const char* yes : {"y", "yes", "д", "Д", "да", "Да", "ДА"}) {
        if (answer == yes) return true;
    }
    for (const char* no : {"n", "no", "н", "Н", "нет", "Нет", "НЕТ"}) {
        if (answer == no) return false;
    }
    return std::nullopt;
}

bool AskOnTerminal(Terminal& terminal, std::ostream& text, platform::MainThreadDispatcher& dispatcher,
                   const std::string& question, const std::function<bool()>& cancelled) {
    if (!terminal.InputIsTerminal()) {
        text << question << "\n[y/n] n (standard input is not a terminal)" << std::endl;
        return false;
    }
    // Only what is typed from now on answers: a key held or a line typed for
    // an earlier question must not say Yes to one the engineer never read.
    // Dropped before the question goes out, so nothing typed after it has
    // been shown can be lost; no reader runs yet, so nothing is half read.
    terminal.DiscardTypedAhead();
    text << question << "\n[y/n] " << std::flush;
    AnswerReader reader(terminal, dispatcher);
    for (;;) {
        reader.Request();
        dispatcher.ServeUntil([&] { return reader.Ready() || cancelled(); });
        std::string line;
        if (cancelled() || !reader.Take(line)) {
            text << "n" << std::endl;
            return false;
        }
        if (const auto answer = ParseAnswer(line)) return *answer;
        text << "Please answer y or n: " << std::flush;
    }
}

}  // namespace tkr::cli
