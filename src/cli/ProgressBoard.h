#pragma once
// Progress of one or several ports on standard error, drawn from the runs'
// notices. On a terminal: one line per port, redrawn in place (with one port
// the single progress line of old). Otherwise, when asked for: one plain
// line per event (started, device versions, ended with its result).
//
// Thread rules: main thread only, like the notices that feed it.

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/RunNotices.h"

namespace tkr::cli {

inline constexpr const char* kOutputStalledText = "output stalled: progress lines dropped";

class ProgressBoard {
public:
    using Clock = std::chrono::steady_clock;

    // `terminal`: standard error is a terminal, draw rows in place.
    // `eventLines`: not on a terminal, write a line per event.
    // `columns`: the terminal's width now, 0 when unknown; no row is drawn
    // wider, so none wraps onto a second line.
    // `stalled`: the text written before has not reached its reader yet (a
    // paused terminal, a pipe nobody reads). Progress is then dropped, not
    // queued behind it, and that is said once, on a line of its own.
    ProgressBoard(std::ostream& out, bool terminal, bool eventLines, std::function<Clock::time_point()> now = {},
                  std::function<int()> columns = {}, std::function<bool()> stalled = {});
    ~ProgressBoard();
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;

    // The row of one port; the observer lives as long as the board.
    TRunObserver& AddPort(const std::string& port);

    // Erases the drawn rows, so other text starts at the left margin; the
    // next notice draws them again.
    void Clear();
    // At the end: several rows stay on screen in their last state, a single
    // line is erased.
    void Finish();
    // Rows are on screen now.
    bool Drawn() const { return !drawn_.empty(); }
    // Draws the rows again when the terminal's width has changed since
    // they were drawn.
    void Refresh();

    // A row's text as it is drawn now, e.g.
    // "/dev/ttyUSB0  updating  page 12/64, 3480 B/s, 0:17 left"; a port's
    // name too long for the terminal keeps its end: "…A50285BI-if00-port0".
    std::string RowText(std::size_t index) const;

private:
    class Row;

    void Changed(bool force);
    void Draw();
    void Event(const Row& row, const std::string& text);
    std::size_t Columns() const;
    // From the end of the drawn rows back to the start of the first.
    std::string BackToFirstRow() const;
    // True when progress is to be dropped now; says so once per stall.
    bool DropWhileStalled();

    std::ostream& out_;
    bool terminal_;
    bool eventLines_;
    std::function<Clock::time_point()> now_;
    std::function<int()> columns_;
    std::function<bool()> stalled_;
    bool stallSaid_ = false;
    std::vector<std::unique_ptr<Row>> rows_;
    std::vector<std::size_t> drawn_;  // the characters of each row on screen
    std::size_t drawnColumns_ = 0;    // the width they were drawn for
    Clock::time_point lastDraw_{};
};

}  // namespace tkr::cli
