#pragma once
// Qt's own texts (the open dialog's controls, standard buttons) in Russian,
// as the rest of the program speaks, whatever language the system runs in.

#include <QString>

namespace tkr {

// Where Qt's translations are installed.
QString QtTranslationsFolder();

// Loads Qt's Russian translations from `folder` and makes Russian the
// default locale. Returns false, changing nothing, when they are not there:
// the program then runs with Qt's English texts. Main thread, after the
// application object exists.
bool UseRussianQtTexts(const QString& folder = QtTranslationsFolder());

}  // namespace tkr
