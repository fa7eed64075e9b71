#pragma once
// The main window: port, update file, Start/Stop, the compatibility lists and
// the progress of a run. It only shows things and forwards clicks: the run
// itself is TUpdateRun's, owned through the session together with the port
// supervisor and the transfer thread.
//
// Thread rules: everything here runs on the main thread. The worker threads
// reach the window only through the dispatcher's synchronous calls, which the
// event loop, the modal boxes and the shutdown waits all keep serving.

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/Boot.h"
#include "desktop/FormCore.h"
#include "protocol/WindowOps.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QToolButton;

namespace tkr {

class QtMainThreadDispatcher;
class TActionButton;
class TDialogs;
class TShape;
class TUpdateRun;
class TUpdateSession;

class TFormProgFrm : public QWidget, public TWindowOps {
    Q_OBJECT
public:
    // Builds the window, starts the port supervisor, lists the ports and
    // reads the settings. Throws tkr::Exception when the settings file is
    // there but cannot be read; nothing is left running then.
    TFormProgFrm(TDialogs& dialogs, const FormOptions& options);
    ~TFormProgFrm() override;

    TUpdateRun& Run();
    TUpdateSession& Session() { return core_->Session(); }

    // Empties `list` and fills it with the system's serial ports in their
    // enumeration order, then the extra ports; nothing selected. Each entry's
    // tool tip says what the system knows of the port.
    void FillPortList(QComboBox& list);
    // FillPortList again, keeping the selected port by name; a port that has
    // gone leaves nothing selected. Runs each time the list is dropped down.
    void RefreshPortList();

    // The window's destruction handler: stops the worker threads in order,
    // then writes the settings. Runs once; the destructor calls it.
    void FormDestroy();

    // The colour that marks a failed open attempt.
    static QColor PortFailureColor() { return QColor(255, 0, 0); }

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
    QWidget* Panel2 = nullptr;
    QFrame* Panel5 = nullptr;
    TShape* Shape1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    TActionButton* BitBtn1 = nullptr;
    QComboBox* PortNameCombo = nullptr;
    QFrame* Panel3 = nullptr;
    QFrame* Panel4 = nullptr;
    QLabel* Image1 = nullptr;
    QAction* ActionStart = nullptr;
    QAction* ActionStop = nullptr;

public slots:
    void ActionOpenExecute();
    void ActionProgramExecute();
    void ActionProgramStop();
    void ActionStopUpdate();

public:
    // UpdateFileView
    void SetCaption(const std::string& caption) override;
    void SetFileNameText(const std::string& path) override;
    void ClearHardwareList() override;
    void AddHardwareLine(const std::string& line) override;
    void ClearSoftwareList() override;
    void AddSoftwareLine(const std::string& line) override;
    void SetProgressPosition(int position) override;
    void SetProgressMax(int maximum) override;

    // TWindowOps
    void ProcessPendingEvents() override;
    void ShowPowerOnPrompt(const std::string& caption) override;
    void ClosePowerOnPrompt() override;
    int PageCount() const { return progress_.Maximum(); }
    int ProgressPosition() const { return progress_.Position(); }
    void SetProgressCaption(const std::string& text) override;
    TColor IndicatorColor() const { return indicatorColor_; }
    void SetIndicatorColor(TColor color) override;
    bool AskYesNo(Question kind, const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    void ShowError(const std::string& message) override;
    void PutStartOnButton() override;
    void PutStopOnButton() override;
    void SetHardwareCheckLabelVisible(bool visible) override;
    void SetSoftwareCheckLabelVisible(bool visible) override;
    void SetPortListRed(bool red) override;
    std::optional<std::string> SelectedPortName() const override;
    std::string FileNameEditText() const override;
    std::optional<std::string> ChooseUpdateFile(const std::string& currentFileName) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void ReadSettings();
    void ShowProgress();
    template <class Handler>
    void Handle(Handler&& handler) {
        Guarded(dialogs_, this, std::forward<Handler>(handler));
    }

    TDialogs& dialogs_;
    std::unique_ptr<QtMainThreadDispatcher> dispatcher_;
    std::unique_ptr<desktop::FormCore> core_;

    // A Qt progress bar ignores values outside its range and shows a busy
    // bar for an empty range; the window keeps the values it was given.
    desktop::ProgressRange progress_;
    // FileNameEdit's path as given: a Linux path need not be UTF-8, and
    // the edit's text would not give those bytes back.
    std::string fileNameText_;
    TColor indicatorColor_ = clGreen;
    QColor portListFace_;
};

// The main window of the running program; null before it is created and
// after it is destroyed.
extern TFormProgFrm* FormProgFrm;

}  // namespace tkr
