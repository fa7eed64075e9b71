/*
 * Installs Qt's Russian translation first and switches the default locale only if that worked, so
 * a failure leaves both as they were.
 */
#include "app/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tkr {

QString QtTranslationsFolder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool UseRussianQtTexts(const QString& folder) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    if (!translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        // The application is already the translator's parent and would keep the useless object
        // until the program ends.
        delete translator;
        return false;
    }
    // Dates and sizes in the open dialog follow the same language.
    QLocale::setDefault(russian);
    return true;
}

}  // namespace tkr
