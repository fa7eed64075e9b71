#include "app/EndOnRequest.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

#include "app/ProgForm.h"

namespace tkr {

namespace {

bool g_requested = false;

void CloseModalWindows() {
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        // One that refuses to close still ends with its loop, which quit ends.
        if (QApplication::activeModalWidget() == modal) break;
    }
}

}  // namespace

bool EndRequested() { return g_requested; }

TEndOnRequest::TEndOnRequest() {
    g_requested = false;
    // Without the watch the requests keep their default meaning: the program
    // ends at once, as any program that does not catch them.
    if (!watch_.Status().Ok()) {
        qWarning("%s", watch_.Status().Text().c_str());
        return;
    }
    notifier_ = new QSocketNotifier(static_cast<qintptr>(watch_.Requested().NativeHandle()), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TEndOnRequest::OnRequest);
}

TEndOnRequest::~TEndOnRequest() {
    // The notifier must not outlive the watch's event.
    delete notifier_;
}

void TEndOnRequest::OnRequest() {
    if (!watch_.Take() || g_requested) return;
    g_requested = true;
    if (loopEnded_) return;
    CloseModalWindows();
    if (FormProgFrm != nullptr) FormProgFrm->close();
    // Ends every loop on the stack: the boxes' and, once they have returned,
    // the main one. Also when there is no main window yet.
    QCoreApplication::quit();
}

}  // namespace tkr
