#pragma once
// What a window toolkit supplies to the window's core: a handful of setters
// that work on any control by its FormControl, the window's caption, its
// boxes and the power-on prompt. The core decides what every control shows;
// the toolkit only puts it on screen, so a new control needs a row in the
// layout table, its behaviour in the core and, at most, one more case in the
// toolkit's generic setter for its kind.
//
// Thread rules: main thread only. The modal calls (AskYesNo, ShowInformation,
// ShowError, ChooseUpdateFile) keep serving the worker threads' synchronous
// calls while they wait for the engineer.

#include <optional>
#include <string>
#include <vector>

#include "desktop/FormLayout.h"
#include "protocol/WindowOps.h"

namespace tkr::desktop {

// One entry of a list control; the tool tip may be empty.
struct ListItem {
    std::string Text;
    std::string ToolTip;

    bool operator==(const ListItem&) const = default;
};

class FormToolkit {
public:
    virtual ~FormToolkit() = default;

    // A label's, a button's or an edit's text. An edit shows its start.
    virtual void SetText(FormControl control, const std::string& text) = 0;
    virtual void SetEnabled(FormControl control, bool enabled) = 0;
    virtual void SetVisible(FormControl control, bool visible) = 0;
    // A filled shape's brush or a list's face; nothing: the control's own.
    virtual void SetColour(FormControl control, std::optional<TColor> colour) = 0;
    // A bar from 0 to `maximum` (never below 1) at `position`.
    virtual void SetRange(FormControl control, int maximum, int position) = 0;
    // Replaces a list's entries; a sorted list sorts them itself.
    virtual void SetItems(FormControl control, const std::vector<ListItem>& items) = 0;
    // -1: no entry.
    virtual void SetSelected(FormControl control, int index) = 0;
    // The entry the engineer chose, or -1.
    virtual int Selected(FormControl control) const = 0;

    virtual void SetWindowCaption(const std::string& caption) = 0;
    virtual void ProcessPendingEvents() = 0;

    // Modal, Yes the default, no icon; true only for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // Modal, OK only.
    virtual void ShowInformation(const std::string& text) = 0;
    // The error box; `text` already ends as it is shown.
    virtual void ShowErrorBox(const std::string& text) = 0;
    // The open dialog: the chosen path, or nothing when cancelled.
    virtual std::optional<std::string> ChooseUpdateFile(const std::string& currentFileName) = 0;
    virtual void ShowPowerOnPrompt(const std::string& caption) = 0;
    virtual void ClosePowerOnPrompt() = 0;
};

}  // namespace tkr::desktop
