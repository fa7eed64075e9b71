#pragma once
// What the update run may do on screen. The Qt main window, the terminal
// front end and the tests each implement it once; the run reaches the
// engineer through nothing else.
//
// Every operation is called on the main thread. The modal ones (AskYesNo,
// ShowInformation, ShowError, ChooseUpdateFile) must keep serving the worker
// threads' synchronous calls while they wait for the engineer.

#include <cstdint>
#include <optional>
#include <string>

#include "image/UpdateFileView.h"

namespace tkr {

// Window colours in the form 0x00BBGGRR.
using TColor = std::uint32_t;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clYellow = 0x00FFFF;

// Which question AskYesNo puts, so a front end without a window can answer
// the start confirmation from its command line and ask the others.
enum class Question {
    StartConfirmation,
    HardwareMismatch,
    SoftwareMismatch,
};

class TWindowOps : public virtual UpdateFileView {
public:
    // Lets queued window events run before a device message is handled.
    virtual void ProcessPendingEvents() = 0;

    // The power-on prompt; closing a hidden or absent prompt changes nothing.
    virtual void ShowPowerOnPrompt(const std::string& caption) = 0;
    virtual void ClosePowerOnPrompt() = 0;

    // The progress itself (ProgressBar1) is shown through UpdateFileView;
    // the run holds the page count, the position and the indicator's phase
    // and never reads them back from here.
    virtual void SetProgressCaption(const std::string& text) = 0;  // Label1
    virtual void SetIndicatorColor(TColor color) = 0;             // Shape1

    // Modal, Yes the default, no icon; true only for Yes.
    virtual bool AskYesNo(Question kind, const std::string& text) = 0;
    // Modal, OK only.
    virtual void ShowInformation(const std::string& text) = 0;
    // The error box. `message` is raw: the front end adds its full stop.
    virtual void ShowError(const std::string& message) = 0;

    // BitBtn1 bound to ActionStart ("Старт") or ActionStop ("Стоп").
    virtual void PutStartOnButton() = 0;
    virtual void PutStopOnButton() = 0;

    // The red "check switched off" labels: Label4 (hardware), Label8 (software).
    virtual void SetHardwareCheckLabelVisible(bool visible) = 0;
    virtual void SetSoftwareCheckLabelVisible(bool visible) = 0;

    // ComboBox1: red after a failed open attempt, else the normal colour.
    virtual void SetPortListRed(bool red) = 0;
    // The selected port's name; nothing when no entry is selected.
    virtual std::optional<std::string> SelectedPortName() const = 0;

    virtual std::string FileNameEditText() const = 0;
    // The open dialog, starting at `currentFileName`: the chosen path, or
    // nothing when the engineer cancels.
    virtual std::optional<std::string> ChooseUpdateFile(const std::string& currentFileName) = 0;
};

}  // namespace tkr
