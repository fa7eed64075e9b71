#include "app/Boot.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <optional>

#include "app/Dialogs.h"
#include "app/EndOnRequest.h"
#include "platform/ErrorText.h"
#include "app/ProgForm.h"
#include "app/ShowMsg.h"

namespace tkr {

namespace {
std::optional<QString> g_title;
}  // namespace

QString ApplicationTitle() {
    if (g_title) return *g_title;
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void SetApplicationTitle(const QString& title) { g_title = title; }

void ShowException(TDialogs& dialogs, QWidget* parent, const std::exception_ptr& error) {
    dialogs.ShowError(parent, ApplicationTitle(), QString::fromStdString(WithFullStop(ErrorMessageOf(error))));
}

void HandleException(TDialogs& dialogs, QWidget* parent, const std::exception_ptr& error) {
    if (IsAbort(error)) return;
    ShowException(dialogs, parent, error);
}

bool CreateWindows(TDialogs& dialogs, const FormOptions& options) {
    bool created = false;
    Guarded(dialogs, nullptr, [&] {
        FormProgFrm = new TFormProgFrm(dialogs, options);
        ShowMsgFrm = new TShowMsgFrm();
        created = true;
    });
    if (!created) DestroyWindows();
    return created;
}

void DestroyWindows() {
    // The last created goes first, as the application object would do it.
    delete ShowMsgFrm;
    delete FormProgFrm;
}

int RunProgram(TDialogs& dialogs, const FormOptions& options) {
    // From the first moment: a request during start-up ends the program
    // as soon as the loop runs, or closes the error box start-up shows.
    TEndOnRequest endOnRequest;
    if (!CreateWindows(dialogs, options)) return 0;
    FormProgFrm->show();
    QCoreApplication::exec();
    endOnRequest.LoopEnded();
    DestroyWindows();
    return 0;
}

}  // namespace tkr
