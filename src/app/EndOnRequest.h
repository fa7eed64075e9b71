#pragma once
// Ends the program the orderly way when the system asks (SIGTERM at logout,
// SIGINT, SIGHUP, SIGQUIT), whatever is on screen at that moment: open boxes and the
// open dialog are closed unanswered, then the main window, so the loop ends
// and the windows' destruction stops the threads, closes the port with DTR
// dropped and writes the settings.
//
// Thread rules: main thread only; the request reaches it through the event
// loop, which every box and every shutdown wait keeps running.

#include <QObject>

#include "threads/Termination.h"

class QSocketNotifier;

namespace tkr {

class TEndOnRequest final : public QObject {
    Q_OBJECT
public:
    TEndOnRequest();
    ~TEndOnRequest() override;

    // The loop has ended and the windows are being destroyed: a request
    // now closes nothing more, it only keeps boxes from being shown.
    void LoopEnded() { loopEnded_ = true; }

private:
    void OnRequest();

    platform::TerminationWatch watch_;
    QSocketNotifier* notifier_ = nullptr;
    bool loopEnded_ = false;
};

// True once the system has asked the program to end: from then on no box is
// shown (nobody may be there to answer it) and every question counts as No.
bool EndRequested();

}  // namespace tkr
