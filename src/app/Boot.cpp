#include "app/Boot.h"

#include <QCoreApplication>

#include "app/Dialogs.h"
#include "app/EndOnRequest.h"
#include "app/ProgForm.h"
#include "app/ShowMsg.h"

namespace tkr {

namespace {

desktop::ProgramSteps StepsFor(TDialogs& dialogs, const FormOptions& options) {
    desktop::ProgramSteps steps;
    steps.CreateMainWindow = [&dialogs, &options] { FormProgFrm = new TFormProgFrm(dialogs, options); };
    steps.CreatePrompt = [] { ShowMsgFrm = new TShowMsgFrm(); };
    steps.DestroyWindows = [] { DestroyWindows(); };
    steps.ShowError = ErrorBoxOf(dialogs, nullptr);
    return steps;
}

}  // namespace

QString ApplicationTitle() {
    return QString::fromStdString(desktop::ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
}

void SetApplicationTitle(const QString& title) { desktop::SetApplicationTitle(title.toStdString()); }

desktop::ErrorBox ErrorBoxOf(TDialogs& dialogs, QWidget* parent) {
    return [&dialogs, parent](const std::string& text) {
        dialogs.ShowError(parent, ApplicationTitle(), QString::fromStdString(text));
    };
}

void ShowException(TDialogs& dialogs, QWidget* parent, const std::exception_ptr& error) {
    ErrorBoxOf(dialogs, parent)(desktop::ErrorBoxText(error));
}

void HandleException(TDialogs& dialogs, QWidget* parent, const std::exception_ptr& error) {
    desktop::HandleException(error, ErrorBoxOf(dialogs, parent));
}

bool CreateWindows(TDialogs& dialogs, const FormOptions& options) {
    return desktop::CreateWindows(StepsFor(dialogs, options));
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
    desktop::ProgramSteps steps = StepsFor(dialogs, options);
    steps.RunLoop = [&endOnRequest] {
        FormProgFrm->show();
        QCoreApplication::exec();
        endOnRequest.LoopEnded();
    };
    return desktop::RunProgram(steps);
}

}  // namespace tkr
