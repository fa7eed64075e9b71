/*
 * Turns the notices of each port's run into rows redrawn in place or into plain event lines. A Row
 * stores what its notices tell it, then calls back into the board: Event for the plain line,
 * Changed for the redraw, of which at most one writes. Changed limits the rate and Draw rewrites
 * all visible rows as one frame. What is on screen is remembered in drawn_ and drawnColumns_, from
 * which the next frame or Clear finds its way back to the first row. Event and Draw both give way
 * while the output is stalled.
 */
#include "cli/ProgressBoard.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "cli/ProgressLine.h"
#include "cli/UpdateCommand.h"
#include "image/VersionText.h"
#include "protocol/UpdateRun.h"

namespace tkr::cli {

namespace {

// Characters, not bytes: names and captions may be Cyrillic.
std::size_t Length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `count` characters.
std::string_view Head(std::string_view text, std::size_t count) {
    // Cuts only in front of a byte that starts a character. For "да" (D0 B4 D0 B0) and a count of
    // 1, the start at offset 2 finds one character already seen, so the first two bytes are
    // returned.
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == count) return text.substr(0, at);
    }
    return text;
}

// The last `count` characters.
std::string_view Tail(std::string_view text, std::size_t count) {
    const std::size_t length = Length(text);
    if (length <= count) return text;
    const std::string_view dropped = Head(text, length - count);
    return text.substr(dropped.size());
}

// Narrower than this, a port's name says nothing.
constexpr std::size_t kShortestPortColumn = 12;

}  // namespace

// Observes one port and keeps its latest state and counts. It refers back to the board that owns
// it, so it must not outlive the board.
class ProgressBoard::Row final : public TRunObserver {
public:
    Row(ProgressBoard& board, std::string port) : board_(board), port_(std::move(port)) {}

    const std::string& Port() const { return port_; }
    bool Visible() const { return started_; }

    void RunStarted(const std::string&, int pageCount) override {
        started_ = true;
        // SingleText compares against this very text to stay silent until the port is open; change
        // both together.
        state_ = "opening the port";
        sample_ = ProgressSample{};
        sample_.PageCount = pageCount;
        // Together with the fresh sample this keeps an earlier run's bytes and clock out of the
        // new run's rate.
        firstRequest_.reset();
        board_.Event(*this, fmt::format("started, {} pages", pageCount));
        board_.Changed(true);
    }
    void PortOpened() override {
        state_ = "switch the device on";
        board_.Changed(true);
    }
    void PortOpenFailed() override {
        // The state text doubles as the memory of having said so: repeated failures do not force a
        // redraw each time.
        if (state_ == "cannot open the port, trying again") return;
        state_ = "cannot open the port, trying again";
        board_.Changed(true);
    }
    void DeviceVersionsSeen(const DeviceVersions& v) override {
        state_ = v.Loading ? "loading" : "updating";
        sample_.Caption = v.Loading ? kLoadingCaption : kUpdateCaption;
        // Rate and time left count from here, so the wait for the device to be switched on does
        // not lower them.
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
        // Positions start at 0: position 11 of 64 shows as page 12/64. The last page forces a draw
        // below, or the rate limit could swallow the full count.
        sample_.PagesDone = std::min(position + 1, pageCount);
        board_.Changed(sample_.PagesDone == pageCount);
    }
    void RunEnded(const RunOutcome& outcome) override {
        state_ = ResultName(outcome.Result);
        std::string text = fmt::format("ended: {}, {} pages answered", state_, outcome.PagesAnswered);
        if (outcome.FailureText) {
            const std::string& failure = *outcome.FailureText;
            // Only the first line, as an event must stay on one line. Without a line break find
            // returns npos and substr takes the whole text.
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
    // Everything after the port's name.
    std::string Figures() const {
        ProgressSample sample = Sample();
        // The state already says what the caption would.
        sample.Caption.clear();
        return state_ + "  " + ProgressText(sample);
    }
    // The name in a column `width` characters wide: padded, or its end kept
    // behind "…", which tells apart the long stable names of one maker's adapters.
    std::string PortColumn(std::size_t width) const {
        const std::size_t length = Length(port_);
        if (length <= width) return port_ + std::string(width - length, ' ');
        // The ellipsis takes one of the characters, so a width of 12 keeps the last 11. A width of
        // 0 would wrap here; RowText passes 0 only when every name is empty, and the line above
        // handles that.
        return "…" + std::string(Tail(port_, width - 1));
    }

private:
    ProgressSample Sample() const {
        ProgressSample sample = sample_;
        // Worked out at each call on a copy, so every redraw shows the time as of now.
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

ProgressBoard::ProgressBoard(std::ostream& out, bool terminal, bool eventLines, std::function<Clock::time_point()> now,
                             std::function<int()> columns, std::function<bool()> stalled)
    : out_(out), terminal_(terminal), eventLines_(eventLines && !terminal), now_(std::move(now)),
      columns_(std::move(columns)), stalled_(std::move(stalled)) {
    if (!now_) now_ = [] { return Clock::now(); };
}

// Defined here because deleting the rows needs the complete Row type, which the header only
// declares.
ProgressBoard::~ProgressBoard() = default;

TRunObserver& ProgressBoard::AddPort(const std::string& port) {
    // Rows are held by pointer, so the references handed out stay valid when the vector grows.
    rows_.push_back(std::make_unique<Row>(*this, port));
    return *rows_.back();
}

std::size_t ProgressBoard::Columns() const {
    const int columns = columns_ ? columns_() : 0;
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

std::string ProgressBoard::RowText(std::size_t index) const {
    const std::size_t columns = Columns();
    // The last column stays empty: some terminals wrap on writing it.
    const auto fit = [columns](std::string text) {
        return columns == 0 ? text : std::string(Head(text, columns - 1));
    };
    if (rows_.size() == 1) return fit(rows_[0]->SingleText());
    // One column for the names of every row, so the figures line up.
    std::size_t portWidth = 0, figuresWidth = 0;
    for (const auto& row : rows_) {
        portWidth = std::max(portWidth, Length(row->Port()));
        figuresWidth = std::max(figuresWidth, Length(row->Figures()));
    }
    // Name, two spaces and figures must leave the last column free. With 80 columns, a
    // 40-character name and 50 characters of figures, 92 is too wide: room is 80 - 50 - 3 = 27,
    // and 27 + 2 + 50 = 79 fits. When room falls below the shortest column, fit cuts the figures
    // on the right instead.
    if (columns > 0 && portWidth + 2 + figuresWidth >= columns) {
        const std::size_t room = columns > figuresWidth + 3 ? columns - figuresWidth - 3 : 0;
        portWidth = std::min(portWidth, std::max(room, kShortestPortColumn));
    }
    const Row& row = *rows_.at(index);
    return fit(row.PortColumn(portWidth) + "  " + row.Figures());
}

bool ProgressBoard::DropWhileStalled() {
    if (!stalled_ || !stalled_()) {
        // Once the output moves again the next stall is announced afresh.
        stallSaid_ = false;
        return false;
    }
    if (stallSaid_) return true;
    stallSaid_ = true;
    // Queued behind the stall, so it is read where the progress went missing.
    Clear();
    out_ << kOutputStalledText << '\n' << std::flush;
    return true;
}

void ProgressBoard::Event(const Row& row, const std::string& text) {
    if (!eventLines_ || DropWhileStalled()) return;
    out_ << row.Port() << ": " << text << std::endl;
}

void ProgressBoard::Changed(bool force) {
    if (!terminal_) return;
    const auto now = now_();
    // At most one unforced draw per 100 ms. With nothing on screen, as after Clear, the next
    // notice draws at once.
    if (!force && !drawn_.empty() && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    Draw();
}

std::string ProgressBoard::BackToFirstRow() const {
    // A terminal narrowed since the rows were drawn may have wrapped each
    // onto several lines; one that was widened keeps one line per row.
    const std::size_t columns = Columns();
    std::size_t lines = 0;
    for (std::size_t length : drawn_) {
        // A row of 100 characters on a terminal now 40 wide covers (100 + 39) / 40 = 3 lines. An
        // empty row still takes one.
        lines += columns == 0 || columns >= drawnColumns_ ? 1 : std::max<std::size_t>(1, (length + columns - 1) / columns);
    }
    std::string back = "\r";
    // The cursor rests on the last line, hence one step less than the lines. A single line needs
    // no step, and terminals commonly take a count of 0 as 1.
    if (lines > 1) back += fmt::format("\x1b[{}A", lines - 1);
    return back;
}

void ProgressBoard::Draw() {
    if (DropWhileStalled()) return;
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (!rows_[k]->Visible()) continue;
        std::string text = RowText(k);
        if (!text.empty()) lines.push_back(std::move(text));
    }
    if (lines.empty() && drawn_.empty()) return;
    // Back to the first drawn row; every row is rewritten and its old tail erased.
    std::string frame = BackToFirstRow();
    for (std::size_t k = 0; k < lines.size(); ++k) {
        frame += lines[k] + "\x1b[K";
        // No line break after the last row: BackToFirstRow counts on the cursor still being there.
        if (k + 1 < lines.size()) frame += "\n";
    }
    const bool narrowed = Columns() != 0 && Columns() < drawnColumns_;
    // Fewer rows, or rows that had wrapped, leave old lines below the new frame; this erases from
    // the cursor to the end of the screen.
    if (lines.size() < drawn_.size() || narrowed) frame += "\x1b[J";
    out_ << frame << std::flush;
    drawn_.clear();
    for (const std::string& line : lines) drawn_.push_back(Length(line));
    drawnColumns_ = Columns();
}

void ProgressBoard::Refresh() {
    // Without rows on screen there is nothing to correct, and the next notice draws for the new
    // width anyway.
    if (!terminal_ || drawn_.empty() || Columns() == drawnColumns_) return;
    Draw();
}

void ProgressBoard::Clear() {
    if (drawn_.empty()) return;
    out_ << BackToFirstRow() << "\x1b[J" << std::flush;
    drawn_.clear();
}

void ProgressBoard::Finish() {
    if (!terminal_) return;
    if (rows_.size() == 1) {
        Clear();
        return;
    }
    Draw();
    // Moves later text below the rows. Forgetting them afterwards keeps a later Clear from erasing
    // what should stay.
    if (!drawn_.empty()) out_ << '\n' << std::flush;
    drawn_.clear();
}

}  // namespace tkr::cli
