#pragma once
// A scripted terminal for driving the terminal front end in-process.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Terminal.h"

namespace tkr::test {

class FakeTerminal final : public cli::Terminal {
public:
    bool inputIsTerminal = true;
    bool errorIsTerminal = false;
    int errorColumns = 0;
    std::ostringstream out;
    std::ostringstream err;

    // A line the engineer types; may come from any thread, at any time.
    void Type(const std::string& line) {
        std::lock_guard lock(lock_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    // Lines the engineer types once the next question is on screen.
    void Answer(std::vector<std::string> lines) {
        std::lock_guard lock(lock_);
        answers_.push_back(std::move(lines));
    }
    void CloseInput() {
        std::lock_guard lock(lock_);
        closed_ = true;
        changed_.notify_all();
    }

    std::ostream& Out() override { return out; }
    std::ostream& Err() override { return err; }
    bool InputIsTerminal() const override { return inputIsTerminal; }
    bool ErrorIsTerminal() const override { return errorIsTerminal; }
    int ErrorColumns() const override { return errorColumns; }
    platform::InputResult ReadLine(int timeoutMs, std::string& line) override {
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closed_ || !lines_.empty(); });
        if (!lines_.empty()) {
            line = lines_.front();
            lines_.pop_front();
            return platform::InputResult::Line;
        }
        return closed_ ? platform::InputResult::End : platform::InputResult::Timeout;
    }
    // As a terminal does it: a pipe's lines stay for the script's questions.
    void DiscardTypedAhead() override {
        std::lock_guard lock(lock_);
        if (!inputIsTerminal) return;
        discarded += lines_.size();
        lines_.clear();
        if (answers_.empty()) return;
        lines_.assign(answers_.front().begin(), answers_.front().end());
        answers_.pop_front();
        changed_.notify_all();
    }
    bool ErrorStalled(std::chrono::milliseconds) const override { return errorStalled; }
    bool WaitWritten(int) override { return true; }
    bool errorStalled = false;
    // Lines typed ahead of a question and dropped there.
    std::size_t discarded = 0;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    std::deque<std::vector<std::string>> answers_;
    bool closed_ = false;
};

}  // namespace tkr::test
