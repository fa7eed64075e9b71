// The window contract over the Qt window on the offscreen platform, its
// boxes and open dialog answered by the test.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>
#include <memory>

#include "ScriptedDialogs.h"
#include "WindowContract.h"
#include "app/Boot.h"
#include "app/ProgForm.h"
#include "app/ShowMsg.h"

namespace tkr::test {
namespace {

using desktop::FormControl;

// Drives a real window through FormControl values: Widget finds the control by its design name,
// and each query casts it to the Qt class it needs. Questions, messages and file choices go to
// dialogs_, which holds the prepared answers and records the boxes.
class QtWindowDriver final : public WindowDriver {
public:
    desktop::FormCore& Open(const desktop::FormOptions& options) override {
        // The new window is built before the assignment drops an old one, so Close belongs between
        // two calls of Open.
        window_ = std::make_unique<TFormProgFrm>(dialogs_, options);
        return window_->Core();
    }
    // After this the control queries have no window to look in until the next Open.
    void Close() override { window_.reset(); }
    int RunProgram(const desktop::FormOptions& options) override { return tkr::RunProgram(dialogs_, options); }
    bool NoWindowsLeft() override {
        // Both the program's own pointers and Qt's list are asked; the list also contains hidden
        // top-level widgets.
        return FormProgFrm == nullptr && ShowMsgFrm == nullptr && QApplication::topLevelWidgets().isEmpty();
    }
    bool PromptVisible() override { return ShowMsgFrm != nullptr && ShowMsgFrm->isVisible(); }
    std::string ApplicationTitle() override { return tkr::ApplicationTitle().toStdString(); }

    std::string Caption() override { return window_->windowTitle().toStdString(); }
    // Labels, buttons and line edits have a text; a control of another kind gives an empty string.
    std::string Text(FormControl control) override {
        QWidget* widget = Widget(control);
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
        return {};
    }
    // Asks isHidden rather than isVisible, so a control counts as visible even while the window
    // around it has not been shown.
    bool Visible(FormControl control) override { return !Widget(control)->isHidden(); }
    bool Enabled(FormControl control) override { return Widget(control)->isEnabled(); }
    // Handles combo boxes and list widgets; a control of another kind gives an empty list.
    std::vector<std::string> Items(FormControl control) override {
        std::vector<std::string> items;
        QWidget* widget = Widget(control);
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdString());
        } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
            for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
        }
        return items;
    }
    int Selected(FormControl control) override { return Combo(control)->currentIndex(); }
    int BarMaximum(FormControl control) override { return Bar(control)->maximum(); }
    int BarPosition(FormControl control) override { return Bar(control)->value(); }
    bool ShowsFailure(FormControl control) override {
        return Widget(control)->palette().color(QPalette::Button) == TFormProgFrm::PortFailureColor();
    }

    std::string ToolTip(FormControl control) override { return Widget(control)->toolTip().toStdString(); }

    // Qt signals a change of index only if the index differs from the current one.
    void Select(FormControl control, int index) override { Combo(control)->setCurrentIndex(index); }
    // Works as a user's click does: a disabled button ignores it.
    void Click(FormControl control) override { qobject_cast<QAbstractButton*>(Widget(control))->click(); }
    void DropDown(FormControl control) override {
        // Opening the list triggers whatever the window does at that moment; it is closed again at
        // once so that no popup stays in the way.
        Combo(control)->showPopup();
        Combo(control)->hidePopup();
    }

    void Answer(std::deque<bool> answers) override { dialogs_.Answers = std::move(answers); }
    void ChooseFile(std::optional<std::string> path) override {
        dialogs_.ChosenFile = path ? std::optional<QString>(QString::fromStdString(*path)) : std::nullopt;
    }
    std::vector<ShownBox> Boxes() override {
        std::vector<ShownBox> boxes;
        for (const Box& box : dialogs_.Boxes) {
            // A kind that is neither a question nor information is reported as an error.
            const ShownBoxKind kind = box.Kind == BoxKind::YesNo       ? ShownBoxKind::Question
                                      : box.Kind == BoxKind::Information ? ShownBoxKind::Information
                                                                         : ShownBoxKind::Error;
            boxes.push_back({kind, box.Caption.toStdString(), box.Text.toStdString()});
        }
        return boxes;
    }
    int FileDialogsRun() override { return dialogs_.FileDialogsRun; }

    bool ServeUntil(const std::function<bool()>& done, int timeoutMs) override {
        // Runs the event loop while it polls, so calls queued for the main thread get through;
        // gives false if the time passes first.
        return QTest::qWaitFor(done, timeoutMs);
    }

private:
    QWidget* Widget(FormControl control) const {
        // Gives null if no child has that name, and the callers use the result unchecked, so the
        // design name and the widget's object name must agree.
        return window_->findChild<QWidget*>(desktop::DesignOf(control).Name);
    }
    QComboBox* Combo(FormControl control) const { return qobject_cast<QComboBox*>(Widget(control)); }
    QProgressBar* Bar(FormControl control) const { return qobject_cast<QProgressBar*>(Widget(control)); }

    // Declared before window_, so it is destroyed after the window that was given a reference to
    // it.
    ScriptedDialogs dialogs_;
    std::unique_ptr<TFormProgFrm> window_;
};

}  // namespace

std::unique_ptr<WindowDriver> MakeWindowDriver() { return std::make_unique<QtWindowDriver>(); }

}  // namespace tkr::test

int main(int argc, char** argv) {
    // Must exist before the first widget is made. It also takes Qt's own arguments out of argv
    // before GoogleTest reads the rest.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
