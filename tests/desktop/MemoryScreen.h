#pragma once
// A toolkit without a screen: it keeps what the core shows on each control
// as a toolkit's controls would (a list keeps its entries, a bar its range),
// answers the boxes from a script and records them, so the core's logic is
// tested without Qt or Win32. Like the real boxes, a modal call keeps
// serving the worker threads' calls while "open" (through OnBox).

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WindowContract.h"
#include "desktop/FormToolkit.h"
#include "desktop/Program.h"

namespace tkr::test {

class MemoryScreen final : public desktop::FormToolkit {
public:
    struct Control {
        std::string Text;
        bool Visible = true;
        bool Enabled = true;
        std::optional<TColor> Colour;
        int Maximum = 100;
        int Position = 0;
        std::vector<std::string> Items;
        int Selected = -1;
    };

    MemoryScreen() {
        for (const desktop::ControlDesign& design : desktop::MainFormControls()) {
            At(design.Id).Text = design.Text;
            At(design.Id).Visible = !design.Hidden;
        }
    }

    Control& At(desktop::FormControl control) { return controls_[static_cast<std::size_t>(control)]; }

    std::string Caption;
    bool PromptVisible = false;
    std::string PromptCaption;
    std::vector<ShownBox> Boxes;
    std::deque<bool> Answers;
    std::optional<std::string> FileToChoose;
    std::vector<std::string> DialogStarts;  // where each open dialog started
    int Refreshes = 0;  // ProcessPendingEvents calls
    std::function<void(const ShownBox&)> OnBox;

    void SetText(desktop::FormControl control, const std::string& text) override { At(control).Text = text; }
    void SetEnabled(desktop::FormControl control, bool enabled) override { At(control).Enabled = enabled; }
    void SetVisible(desktop::FormControl control, bool visible) override { At(control).Visible = visible; }
    void SetColour(desktop::FormControl control, std::optional<TColor> colour) override { At(control).Colour = colour; }
    void SetRange(desktop::FormControl control, int maximum, int position) override {
        At(control).Maximum = maximum;
        At(control).Position = position;
    }
    void SetItems(desktop::FormControl control, const std::vector<desktop::ListItem>& items) override {
        // A list that is filled again loses its choice, as a combo box does.
        At(control).Items.clear();
        At(control).Selected = -1;
        for (const desktop::ListItem& item : items) At(control).Items.push_back(item.Text);
    }
    void SetSelected(desktop::FormControl control, int index) override {
        At(control).Selected = index < static_cast<int>(At(control).Items.size()) ? index : -1;
    }
    int Selected(desktop::FormControl control) const override {
        return controls_[static_cast<std::size_t>(control)].Selected;
    }
    void SetWindowCaption(const std::string& caption) override { Caption = caption; }
    void ProcessPendingEvents() override { ++Refreshes; }

    bool AskYesNo(const std::string& text) override {
        Record(ShownBoxKind::Question, text);
        if (Answers.empty()) return false;
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void ShowInformation(const std::string& text) override { Record(ShownBoxKind::Information, text); }
    void ShowErrorBox(const std::string& text) override { Record(ShownBoxKind::Error, text); }
    std::optional<std::string> ChooseUpdateFile(const std::string& currentFileName) override {
        DialogStarts.push_back(currentFileName);
        return FileToChoose;
    }
    void ShowPowerOnPrompt(const std::string& caption) override {
        PromptVisible = true;
        PromptCaption = caption;
    }
    void ClosePowerOnPrompt() override { PromptVisible = false; }

private:
    void Record(ShownBoxKind kind, const std::string& text) {
        Boxes.push_back({kind, desktop::ApplicationTitle(""), text});
        if (OnBox) OnBox(Boxes.back());
    }

    std::array<Control, static_cast<std::size_t>(desktop::FormControl::Count)> controls_;
};

}  // namespace tkr::test
