/*
 * Keeps a model of the main window that depends on no toolkit and does the work behind its
 * controls. Values flow out through the window operations, which write the model and then hand the
 * same value to the toolkit. Clicks come in through Click and reach the run inside Guarded, with
 * the error box for failures. The selected port is not in the model: it is asked of the toolkit,
 * and its index has a meaning only against ports_. Start follows the constructor, and FormDestroy
 * ends the session before it saves the settings.
 */
#include "desktop/FormCore.h"

#include <algorithm>

#include "desktop/PortTrouble.h"
#include "files/File.h"
#include "os/ErrorText.h"
#include "os/Exception.h"
#include "session/UpdateSession.h"

namespace tkr::desktop {

// Gathers the facts that are present first, so the line breaks fall only between them: a port with
// a description and a serial number gives two lines, with no blank one for the missing USB id.
std::string PortToolTip(const platform::PortInfo& port) {
    std::vector<std::string> lines;
    if (!port.Description.empty()) lines.push_back(port.Description);
    if (!port.UsbId.empty()) lines.push_back("USB " + port.UsbId);
    if (!port.SerialNumber.empty()) lines.push_back("Серийный номер: " + port.SerialNumber);
    if (!port.StableName.empty()) lines.push_back("Постоянное имя: " + port.StableName);
    std::string tip;
    for (const auto& line : lines) tip += (tip.empty() ? "" : "\n") + line;
    return tip;
}

// With two entries of the same name the first wins. The -1 can go straight to SetSelected, where
// it means nothing selected.
int EntryNamed(const std::vector<PortEntry>& entries, const std::string& name) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const PortEntry& e) { return e.Name == name; });
    return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
}

// A shrinking maximum pulls the position down with it: position 80 with a new maximum of 50
// becomes 50. The upper bound is held at 0 or more because std::clamp needs its bounds in order; a
// negative maximum is stored as given and the position becomes 0.
void ProgressRange::SetMaximum(int maximum) {
    maximum_ = maximum;
    position_ = std::clamp(position_, 0, std::max(maximum_, 0));
}

// Clamps against the maximum of this moment, so the maximum has to be set first: 200 under the
// initial maximum of 100 is stored as 100, and raising the maximum later does not bring it back.
void ProgressRange::SetPosition(int position) { position_ = std::clamp(position, 0, std::max(maximum_, 0)); }

// Fills the model directly, without calling the toolkit, whose controls already show the design.
FormCore::FormCore(FormToolkit& toolkit, platform::MainThreadDispatcher& dispatcher, FormOptions options)
    : toolkit_(toolkit), options_(std::move(options)) {
    for (const ControlDesign& design : MainFormControls()) {
        ControlState& state = At(design.Id);
        state.Text = design.Text;
        state.Visible = !design.Hidden;
    }
    // These names are in the model only. ports_ is still empty, so SelectedPortName returns
    // nothing until FillPortList has run.
    for (const FormControl list : {FormControl::ComboBox1, FormControl::PortNameCombo}) {
        for (const char* port : kDesignPorts) At(list).Items.push_back({port, ""});
    }
    At(FormControl::Shape1).Colour = indicator_;
    At(FormControl::BitBtn1).Text = kStartCaption;
    // Comes last because the session is given this object as its window, and the model has to be
    // complete before anything calls back into it.
    session_ = options_.OpenPort ? std::make_unique<TUpdateSession>(*this, dispatcher, options_.OpenPort)
                                 : std::make_unique<TUpdateSession>(*this, dispatcher);
}

// Defined here because the header only declares TUpdateSession, and unique_ptr needs the whole
// type to delete it. session_ is the last member, so it goes first, while the model and the
// settings still exist.
FormCore::~FormCore() = default;

TUpdateRun& FormCore::Run() { return session_->Run(); }

// The port list is filled before the settings are read, since the saved port index is checked
// against the number of entries.
void FormCore::Start(const std::string& executablePath) {
    try {
        ShowButton(true);
        ShowProgress();
        PutColour(FormControl::Shape1, indicator_);
        SetCaption(kApplicationTitle);
        FillPortList();
        ReadSettings(executablePath);
        SetApplicationTitle(caption_);
    } catch (...) {
        session_->Shutdown();
        throw;
    }
}

// The returned function holds a pointer to this object, so it must not be kept longer than the
// core.
ErrorBox FormCore::Errors() {
    return [this](const std::string& text) { toolkit_.ShowErrorBox(text); };
}

// BitBtn1 serves as both Start and Stop, and stopOnButton_ decides which one a click means. The
// model's enabled state is checked here too, so a click that arrives while Stop is disabled does
// nothing.
void FormCore::Click(FormControl control) {
    if (control == FormControl::SpeedButton1) {
        ActionOpenExecute();
    } else if (control == FormControl::BitBtn1 && Enabled(control)) {
        if (stopOnButton_) {
            ActionProgramStop();
        } else {
            ActionProgramExecute();
        }
    }
}

void FormCore::DropDown(FormControl control) {
    if (control == FormControl::ComboBox1) RefreshPortList();
}

std::vector<PortEntry> FormCore::PortEntries() const {
    std::vector<platform::PortInfo> ports = options_.ListPorts ? options_.ListPorts() : platform::DescribeSerialPorts();
    for (const auto& extra : options_.ExtraPorts) {
        // An extra port has nothing but a name, so its tool tip comes out empty.
        platform::PortInfo port;
        port.Name = extra;
        ports.push_back(std::move(port));
    }
    std::vector<PortEntry> entries;
    for (const auto& port : ports) entries.push_back({port.Name, platform::FileNameOf(port.Name), PortToolTip(port)});
    return entries;
}

// ports_ and both lists are filled in the same order, so one index fits all three. Change them
// together, or the selected row will open a different port.
void FormCore::FillPortList() {
    ports_ = PortEntries();
    std::vector<ListItem> names;
    std::vector<ListItem> list;
    for (const PortEntry& port : ports_) {
        names.push_back({port.SystemName, ""});
        list.push_back({port.Name, port.ToolTip});
    }
    PutItems(FormControl::PortNameCombo, std::move(names));
    PutItems(FormControl::ComboBox1, std::move(list));
    toolkit_.SetSelected(FormControl::ComboBox1, -1);
}

void FormCore::RefreshPortList() {
    Guarded(Errors(), [this] {
        // Taken before the refill, which clears the selection. The name is kept rather than the
        // index because a new port can move the others: with A and B listed and B selected at 1, a
        // port enumerated ahead of them puts B at 2.
        const std::optional<std::string> selected = SelectedPortName();
        FillPortList();
        if (selected) toolkit_.SetSelected(FormControl::ComboBox1, EntryNamed(ports_, *selected));
    });
}

void FormCore::ReadSettings(const std::string& executablePath) {
    const std::string path =
        options_.SettingsPath.empty() ? SettingsPathOnThisSystem(executablePath) : options_.SettingsPath;
    settings_ = std::make_unique<SettingsFile>(path);
    const ToolSettings saved = settings_->Read();
    // After the system's ports, so a saved index of one of those still
    // names the same port.
    if (const std::vector<std::string> network = settings_->NetworkPorts(); !network.empty()) {
        for (const std::string& port : network) {
            if (std::find(options_.ExtraPorts.begin(), options_.ExtraPorts.end(), port) == options_.ExtraPorts.end()) {
                // Added to the options, not just to the list, so that later refreshes show the
                // network ports as well.
                options_.ExtraPorts.push_back(port);
            }
        }
        FillPortList();
    }
    Run().SetOpenDialogFileName(saved.FileName);
    // Must follow the last FillPortList, which would clear the selection and may change the number
    // of entries.
    toolkit_.SetSelected(FormControl::ComboBox1, PortEntryForIndex(saved.PortIndex, static_cast<int>(ports_.size())));
    SetFileNameText(saved.FileName);
}

std::string FormCore::SettingsPath() const { return settings_ ? settings_->Path() : std::string(); }

// destroyed_ is tested first, so the run is no longer asked once FormDestroy has begun.
bool FormCore::StopEnabled() const { return !destroyed_ && session_->Run().ActionStopUpdate(); }

void FormCore::ActionOpenExecute() {
    Guarded(Errors(), [this] { Run().ActionOpenExecute(); });
}

void FormCore::ActionProgramExecute() {
    Guarded(Errors(), [this] { Run().ActionProgramExecute(); });
}

void FormCore::ActionProgramStop() {
    ShowButton(true);
    Guarded(Errors(), [this] {
        if (StopEnabled()) Run().ActionProgramStop();
    });
}

void FormCore::FormDestroy() {
    if (destroyed_) return;
    // Set before the shutdown: a second call made meanwhile returns at once, and the ShowButton
    // below finds Stop disabled.
    destroyed_ = true;
    session_->Shutdown();
    ShowButton(true);
    // Start may have failed before the settings file was set up; then there is nothing to write.
    if (!settings_) return;
    std::string notSaved;
    for (const std::string& sentence :
         settings_->Write(ToolSettings{toolkit_.Selected(FormControl::ComboBox1), FileNameEditText()})) {
        notSaved += (notSaved.empty() ? "" : " ") + sentence;
    }
    // Said in the error box, as a write that failed is.
    if (!notSaved.empty()) throw Exception(notSaved);
}

void FormCore::Destroy() {
    Guarded(Errors(), [this] { FormDestroy(); });
}

// Builds the tip from the design's hint, the selected port's facts and the reason for a red list,
// leaving out whatever is empty.
std::string FormCore::ToolTipOf(FormControl control) const {
    std::string tip = DesignOf(control).Hint;
    if (control == FormControl::ComboBox1) {
        const std::string port = PortEntryToolTip(toolkit_.Selected(control));
        if (!port.empty()) tip += "\n" + port;
        // Red: why, as the system said it.
        const std::string trouble =
            portListRed_ ? PortTroubleText(session_->Supervisor()->LastOpenError(), session_->Run().Outcome().LineError)
                         : std::string();
        if (!trouble.empty()) tip += "\n" + trouble;
    }
    return tip;
}

// Accepts the -1 of an empty selection, and an index past the end, by returning no text.
std::string FormCore::PortEntryToolTip(int entry) const {
    if (entry < 0 || entry >= static_cast<int>(ports_.size())) return {};
    return ports_[static_cast<std::size_t>(entry)].ToolTip;
}

void FormCore::PutText(FormControl control, const std::string& text) {
    At(control).Text = text;
    toolkit_.SetText(control, text);
}

void FormCore::PutVisible(FormControl control, bool visible) {
    At(control).Visible = visible;
    toolkit_.SetVisible(control, visible);
}

void FormCore::PutColour(FormControl control, std::optional<TColor> colour) {
    At(control).Colour = colour;
    toolkit_.SetColour(control, colour);
}

void FormCore::PutItems(FormControl control, std::vector<ListItem> items) {
    At(control).Items = std::move(items);
    // Passes the model's copy, because `items` has just been moved from.
    toolkit_.SetItems(control, At(control).Items);
}

// Works on a copy and sends the whole list again, so filling a list line by line costs more with
// each line: ten lines hand over 55 items in all.
void FormCore::AddItem(FormControl control, const std::string& text) {
    std::vector<ListItem> items = Items(control);
    items.push_back({text, ""});
    PutItems(control, std::move(items));
}

// Sends BarMaximum instead of the real maximum: for a maximum of 0 the toolkit gets a range up to
// 1 with position 0, while PageCount still reports 0.
void FormCore::ShowProgress() { toolkit_.SetRange(FormControl::ProgressBar1, progress_.BarMaximum(), progress_.Position()); }

// Start is enabled whatever the run says; Stop follows stopEnabled_. Without `updateStop` the last
// known answer is used and the run is not asked.
void FormCore::ShowButton(bool updateStop) {
    if (updateStop) stopEnabled_ = StopEnabled();
    ControlState& button = At(FormControl::BitBtn1);
    button.Text = stopOnButton_ ? kStopCaption : kStartCaption;
    button.Enabled = !stopOnButton_ || stopEnabled_;
    toolkit_.SetText(FormControl::BitBtn1, button.Text);
    toolkit_.SetEnabled(FormControl::BitBtn1, button.Enabled);
}

void FormCore::SetCaption(const std::string& caption) {
    caption_ = caption;
    toolkit_.SetWindowCaption(caption);
}

void FormCore::SetFileNameText(const std::string& path) { PutText(FormControl::FileNameEdit, path); }

void FormCore::ClearHardwareList() { PutItems(FormControl::CLMemo, {}); }

void FormCore::AddHardwareLine(const std::string& line) { AddItem(FormControl::CLMemo, line); }

void FormCore::ClearSoftwareList() { PutItems(FormControl::SCLMemo, {}); }

void FormCore::AddSoftwareLine(const std::string& line) { AddItem(FormControl::SCLMemo, line); }

void FormCore::SetProgressPosition(int position) {
    progress_.SetPosition(position);
    ShowProgress();
}

void FormCore::SetProgressMax(int maximum) {
    progress_.SetMaximum(maximum);
    ShowProgress();
}

void FormCore::ProcessPendingEvents() { toolkit_.ProcessPendingEvents(); }

void FormCore::ShowPowerOnPrompt(const std::string& caption) { toolkit_.ShowPowerOnPrompt(caption); }

void FormCore::ClosePowerOnPrompt() { toolkit_.ClosePowerOnPrompt(); }

void FormCore::SetProgressCaption(const std::string& text) { PutText(FormControl::Label1, text); }

void FormCore::SetIndicatorColor(TColor color) {
    // Kept apart from the control's optional colour, so Start can paint the current colour again.
    indicator_ = color;
    PutColour(FormControl::Shape1, color);
}

// The kind of question is ignored; the toolkit gets just the text.
bool FormCore::AskYesNo(Question, const std::string& text) { return toolkit_.AskYesNo(text); }

void FormCore::ShowInformation(const std::string& text) { toolkit_.ShowInformation(text); }

void FormCore::ShowError(const std::string& message) { toolkit_.ShowErrorBox(WithFullStop(message)); }

void FormCore::PutStartOnButton() {
    stopOnButton_ = false;
    // No need to ask about Stop here, since Start does not depend on it.
    ShowButton(false);
}

void FormCore::PutStopOnButton() {
    stopOnButton_ = true;
    ShowButton(true);
}

void FormCore::SetHardwareCheckLabelVisible(bool visible) { PutVisible(FormControl::Label4, visible); }

void FormCore::SetSoftwareCheckLabelVisible(bool visible) { PutVisible(FormControl::Label8, visible); }

void FormCore::SetPortListRed(bool red) {
    portListRed_ = red;
    PutColour(FormControl::ComboBox1, red ? std::optional<TColor>(kPortFailureColour) : std::nullopt);
}

// Returns the name the port is opened by, not the SystemName shown in the hidden list.
std::optional<std::string> FormCore::SelectedPortName() const {
    const int selected = toolkit_.Selected(FormControl::ComboBox1);
    if (selected < 0 || selected >= static_cast<int>(ports_.size())) return std::nullopt;
    return ports_[static_cast<std::size_t>(selected)].Name;
}

// Reads the model, not the toolkit: the edit is read-only, so its text comes from SetFileNameText.
std::string FormCore::FileNameEditText() const { return Text(FormControl::FileNameEdit); }

std::optional<std::string> FormCore::ChooseUpdateFile(const std::string& currentFileName) {
    return toolkit_.ChooseUpdateFile(currentFileName);
}

}  // namespace tkr::desktop
