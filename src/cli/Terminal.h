#pragma once
// The standard streams as the terminal front end sees them. The program uses
// the process's own; tests give scripted ones.

#include <chrono>
#include <ostream>
#include <string>

#include "files/Console.h"

namespace tkr::cli {

class Terminal {
public:
    virtual ~Terminal() = default;

    virtual std::ostream& Out() = 0;
    virtual std::ostream& Err() = 0;
    virtual bool InputIsTerminal() const = 0;
    virtual bool ErrorIsTerminal() const = 0;
    // Width of the terminal standard error goes to; 0 when unknown.
    virtual int ErrorColumns() const = 0;
    // Called on the answer reader's thread only, one call at a time.
    virtual platform::InputResult ReadLine(int timeoutMs, std::string& line) = 0;
    // Drops input typed before now on a terminal; never while a ReadLine runs.
    virtual void DiscardTypedAhead() = 0;
    // Text written to standard error has waited `patience` or longer for
    // its reader (a paused terminal, a pipe nobody reads).
    virtual bool ErrorStalled(std::chrono::milliseconds patience) const = 0;
    // Waits at most `timeoutMs` (kInfinite: no limit) until the texts
    // written so far have gone out; true when none is left waiting.
    virtual bool WaitWritten(int timeoutMs) = 0;
};

class ProcessTerminal final : public Terminal {
public:
    std::ostream& Out() override;
    std::ostream& Err() override;
    bool InputIsTerminal() const override;
    bool ErrorIsTerminal() const override;
    int ErrorColumns() const override;
    platform::InputResult ReadLine(int timeoutMs, std::string& line) override;
    void DiscardTypedAhead() override { input_.DiscardTypedAhead(); }
    bool ErrorStalled(std::chrono::milliseconds patience) const override;
    bool WaitWritten(int timeoutMs) override;

private:
    platform::StandardInput input_;
};

}  // namespace tkr::cli
