#pragma once
// The main window in Qt: the design's controls as widgets, shown as the
// window's core (desktop::FormCore) sets them, their clicks forwarded to it,
// and the boxes and the prompt. What the window does is the core's.
//
// Thread rules: everything here runs on the main thread. The worker threads
// reach the window only through the dispatcher's synchronous calls, which the
// event loop, the modal boxes and the shutdown waits all keep serving.

#include <QColor>
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Boot.h"
#include "desktop/FormCore.h"
#include "desktop/FormToolkit.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tkr {

class QtMainThreadDispatcher;
class TDialogs;
class TShape;
class TUpdateRun;
class TUpdateSession;

class TFormProgFrm : public QWidget, public desktop::FormToolkit {
    Q_OBJECT
public:
    // Builds the window, starts the port supervisor, lists the ports and
    // reads the settings. Throws tkr::Exception when the settings file is
    // there but cannot be read; nothing is left running then.
    TFormProgFrm(TDialogs& dialogs, const FormOptions& options);
    // Runs the core's destruction handler, showing an error it raises.
    ~TFormProgFrm() override;

    desktop::FormCore& Core() { return *core_; }
    TUpdateRun& Run();
    TUpdateSession& Session() { return core_->Session(); }

    // The colour that marks a failed open attempt.
    static QColor PortFailureColor();

    QFrame* Panel1 = nullptr;
    QLabel* Label11 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* FileNameEdit = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QLabel* Label5 = nullptr;
    QListWidget* CLMemo = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label6 = nullptr;
    QListWidget* SCLMemo = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label1 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel5 = nullptr;
    TShape* Shape1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QComboBox* PortNameCombo = nullptr;
    QFrame* Panel3 = nullptr;
    QFrame* Panel4 = nullptr;
    QLabel* Image1 = nullptr;

    // FormToolkit
    void SetText(desktop::FormControl control, const std::string& text) override;
    void SetEnabled(desktop::FormControl control, bool enabled) override;
    void SetVisible(desktop::FormControl control, bool visible) override;
    void SetColour(desktop::FormControl control, std::optional<TColor> colour) override;
    void SetRange(desktop::FormControl control, int maximum, int position) override;
    void SetItems(desktop::FormControl control, const std::vector<desktop::ListItem>& items) override;
    void SetSelected(desktop::FormControl control, int index) override;
    int Selected(desktop::FormControl control) const override;
    void SetWindowCaption(const std::string& caption) override;
    void ProcessPendingEvents() override;
    bool AskYesNo(const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    void ShowErrorBox(const std::string& text) override;
    std::optional<std::string> ChooseUpdateFile(const std::string& currentFileName) override;
    void ShowPowerOnPrompt(const std::string& caption) override;
    void ClosePowerOnPrompt() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    QWidget* MakeControl(const desktop::ControlDesign& design, QWidget* parent);
    // The control of the design's name, as the widget it was made as.
    template <class Widget>
    Widget* Designed(desktop::FormControl control) const {
        return qobject_cast<Widget*>(widgets_[static_cast<std::size_t>(control)]);
    }
    QWidget* Widget(desktop::FormControl control) const { return widgets_[static_cast<std::size_t>(control)]; }

    TDialogs& dialogs_;
    std::array<QWidget*, static_cast<std::size_t>(desktop::FormControl::Count)> widgets_{};
    // The face each coloured control had before its first colour.
    std::map<desktop::FormControl, QPalette> faces_;
    std::unique_ptr<QtMainThreadDispatcher> dispatcher_;
    std::unique_ptr<desktop::FormCore> core_;
};

// The main window of the running program; null before it is created and
// after it is destroyed.
extern TFormProgFrm* FormProgFrm;

}  // namespace tkr
