// tkr417-update: loads new software into a ТКР-417 device over a serial line.
// Takes no arguments; the port and the update file are chosen in the window
// and remembered in the settings file (beside the executable or in the user's settings folder).

#include <QApplication>

#include "app/Boot.h"
#include "app/Dialogs.h"
#include "app/QtTexts.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    tkr::UseRussianQtTexts();
    tkr::QtDialogs dialogs;
    return tkr::RunProgram(dialogs, tkr::FormOptions{});
}
