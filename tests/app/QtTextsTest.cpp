// Qt's own texts in Russian: the standard buttons and the open dialog's
// controls, whatever language the test runs in.

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/QtTexts.h"

namespace {

// Builds a new box on each call, so the text reflects the translators installed at that moment.
// The ampersand that marks the shortcut letter is removed, so only the word is compared.
QString CancelText() {
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    return buttons.button(QDialogButtonBox::Cancel)->text().remove('&');
}

}  // namespace

class QtTextsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the slots in declaration order, so this one sees Qt's texts before the next
    // slot replaces them for the whole process.
    void missingTranslationsLeaveQtsOwnTexts() {
        QTemporaryDir empty;
        const QString before = CancelText();
        // Two ways to find nothing: a folder that exists but is empty, and one that does not
        // exist.
        QVERIFY(!tkr::UseRussianQtTexts(empty.path()));
        QVERIFY(!tkr::UseRussianQtTexts(empty.filePath("no-such-folder")));
        QCOMPARE(CancelText(), before);
        // QLocale() gives the application's default locale, which a failed call must leave equal
        // to the system's.
        QCOMPARE(QLocale().language(), QLocale::system().language());
    }

    void standardTextsSpeakRussian() {
        QVERIFY2(tkr::UseRussianQtTexts(), qPrintable(tkr::QtTranslationsFolder()));
        QCOMPARE(CancelText(), QString::fromUtf8("Отмена"));

        QFileDialog dialog(nullptr, QStringLiteral("Выберите исходный файл с программой"));
        // A native dialog would have no child widgets to search, so Qt's own is required for the
        // lookups below.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        auto* lookIn = dialog.findChild<QLabel*>("lookInLabel");
        auto* fileName = dialog.findChild<QLabel*>("fileNameLabel");
        auto* fileType = dialog.findChild<QLabel*>("fileTypeLabel");
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        QVERIFY(lookIn != nullptr && fileName != nullptr && fileType != nullptr && buttons != nullptr);
        for (const QLabel* label : {lookIn, fileName, fileType}) {
            // One Cyrillic letter is enough, so the check does not depend on the exact wording of
            // the translation.
            QVERIFY2(label->text().contains(QRegularExpression("[А-Яа-я]")), qPrintable(label->text()));
        }
        auto* model = dialog.findChild<QFileSystemModel*>();
        QVERIFY(model != nullptr);
        for (int column = 0; column < model->columnCount(); ++column) {
            const QString header = model->headerData(column, Qt::Horizontal).toString();
            QVERIFY2(header.contains(QRegularExpression("[А-Яа-я]")), qPrintable(header));
        }
        const QPushButton* open = buttons->button(QDialogButtonBox::Open);
        QVERIFY(open != nullptr);
        QCOMPARE(open->text().remove('&'), QString::fromUtf8("Открыть"));
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text().remove('&'), QString::fromUtf8("Отмена"));
    }
};

QTEST_MAIN(QtTextsTest)
#include "QtTextsTest.moc"
