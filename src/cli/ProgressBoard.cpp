#include "cli/ProgressBoard.h"

#include <algorithm>

#include <fmt/format.h>

#include "cli/ProgressLine.h"
#include "cli/UpdateCommand.h"
#include "image/VersionText.h"
#include "protocol/UpdateRun.h"

namespace tkr::cli {

class ProgressBoard::Row final : public TRunObserver {
public:
    Row(ProgressBoard& board, std::string port) : board_(board), port_(std::move(port)) {}

    const std::string& Port() const { return port_; }
    bool Visible() const { return started_; }

    void RunStarted(const std::string&, int pageCount) override {
        started_ = true;
        state_ = "opening the port";
        sample_ = ProgressSample{};
        sample_.PageCount = pageCount;
        firstRequest_.reset();
        board_.Event(*this, fmt::format("started, {} pages", pageCount));
        board_.Changed(true);
    }
    void PortOpened() override {
        state_ = "switch the device on";
        board_.Changed(true);
    }
    void PortOpenFailed() override {
        if (state_ == "cannot open the port, trying again") return;
        state_ = "cannot open the port, trying again";
        board_.Changed(true);
    }
    void DeviceVersionsSeen(const DeviceVersions& v) override {
        state_ = v.Loading ? "loading" : "updating";
        sample_.Caption = v.Loading ? kLoadingCaption : kUpdateCaption;
        firstRequest_ = board_.now_();
        board_.Event(*this, fmt::format("device hardware {}, software {}{}",
                                        HardwareVersionText(v.HardwareMajor, v.HardwareMinor, v.HardwareRevision),
                                        SoftwareVersionText(v.Software), v.Loading ? ", loading mode" : ""));
        board_.Changed(true);
    }
    void PageAnswered(int, std::size_t bytes) override {
        sample_.BytesSent += bytes;
        board_.Changed(false);
    }
    void ProgressMoved(int position, int pageCount) override {
        sample_.PageCount = pageCount;
        sample_.PagesDone = std::min(position + 1, pageCount);
        board_.Changed(sample_.PagesDone == pageCount);
    }
    void RunEnded(const RunOutcome& outcome) override {
        state_ = ResultName(outcome.Result);
        std::string text = fmt::format("ended: {}, {} pages answered", state_, outcome.PagesAnswered);
        if (outcome.FailureText) {
            const std::string& failure = *outcome.FailureText;
            text += ": " + failure.substr(0, failure.find('\n'));
        } else if (outcome.LineError) {
            text += ": the line was lost: " + *outcome.LineError;
        }
        board_.Event(*this, text);
        board_.Changed(true);
    }

    // With one port the row is the progress line of old: only while pages go out.
    std::string SingleText() const {
        if (!firstRequest_ || state_ == "opening the port") return {};
        return ProgressText(Sample());
    }
    std::string Text(std::size_t portWidth) const {
        std::string text = fmt::format("{:<{}}  {}", port_, portWidth, state_);
        ProgressSample sample = Sample();
        sample.Caption.clear();
        return text + "  " + ProgressText(sample);
    }

private:
    ProgressSample Sample() const {
        ProgressSample sample = sample_;
        if (firstRequest_) sample.Seconds = std::chrono::duration<double>(board_.now_() - *firstRequest_).count();
        return sample;
    }

    ProgressBoard& board_;
    std::string port_;
    bool started_ = false;
    std::string state_;
    ProgressSample sample_;
    std::optional<Clock::time_point> firstRequest_;
};

ProgressBoard::ProgressBoard(std::ostream& out, bool terminal, bool eventLines, std::function<Clock::time_point()> now)
    : out_(out), terminal_(terminal), eventLines_(eventLines && !terminal), now_(std::move(now)) {
    if (!now_) now_ = [] { return Clock::now(); };
}

ProgressBoard::~ProgressBoard() = default;

TRunObserver& ProgressBoard::AddPort(const std::string& port) {
    rows_.push_back(std::make_unique<Row>(*this, port));
    return *rows_.back();
}

std::string ProgressBoard::RowText(std::size_t index) const {
    if (rows_.size() == 1) return rows_[0]->SingleText();
    std::size_t width = 0;
    for (const auto& row : rows_) width = std::max(width, row->Port().size());
    return rows_.at(index)->Text(width);
}

void ProgressBoard::Event(const Row& row, const std::string& text) {
    if (!eventLines_) return;
    out_ << row.Port() << ": " << text << std::endl;
}

void ProgressBoard::Changed(bool force) {
    if (!terminal_) return;
    const auto now = now_();
    if (!force && drawnLines_ > 0 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    Draw();
}

void ProgressBoard::Draw() {
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (!rows_[k]->Visible()) continue;
        std::string text = RowText(k);
        if (!text.empty()) lines.push_back(std::move(text));
    }
    if (lines.empty() && drawnLines_ == 0) return;
    // Back to the first drawn row; every row is rewritten and its old tail erased.
    std::string frame = "\r";
    if (drawnLines_ > 1) frame += fmt::format("\x1b[{}A", drawnLines_ - 1);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        frame += lines[k] + "\x1b[K";
        if (k + 1 < lines.size()) frame += "\n";
    }
    if (lines.size() < drawnLines_) frame += "\x1b[J";
    out_ << frame << std::flush;
    drawnLines_ = lines.size();
}

void ProgressBoard::Clear() {
    if (drawnLines_ == 0) return;
    std::string frame = "\r";
    if (drawnLines_ > 1) frame += fmt::format("\x1b[{}A", drawnLines_ - 1);
    out_ << frame << "\x1b[J" << std::flush;
    drawnLines_ = 0;
}

void ProgressBoard::Finish() {
    if (!terminal_) return;
    if (rows_.size() == 1) {
        Clear();
        return;
    }
    Draw();
    if (drawnLines_ > 0) out_ << '\n' << std::flush;
    drawnLines_ = 0;
}

}  // namespace tkr::cli
