#include "app/Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QAbstractButton>
#include <QMessageBox>

#include <iostream>
#include <utility>

#include "app/EndOnRequest.h"

namespace tkr {

namespace {

int RunBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
           QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    if (EndRequested()) {
        // The program is ending on the system's request: a box would hold
        // the end up, so the text goes where the system keeps our output.
        std::cerr << caption.toStdString() << ": " << text.toStdString() << std::endl;
        return QMessageBox::NoButton;
    }
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // The confirmation tells the engineer to press 'Да' or 'Нет', so the
    // buttons say so whatever language the system runs in.
    static const std::pair<QMessageBox::StandardButton, const char*> kCaptions[] = {
        {QMessageBox::Yes, desktop::kYesCaption}, {QMessageBox::No, desktop::kNoCaption},
        {QMessageBox::Ok, desktop::kOkCaption}};
    for (const auto& [button, label] : kCaptions) {
        if (QAbstractButton* b = box.button(button)) b->setText(QString::fromUtf8(label));
    }
    return box.exec();
}

}  // namespace

bool QtDialogs::AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
    return RunBox(parent, QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::Yes) == QMessageBox::Yes;
}

void QtDialogs::ShowInformation(QWidget* parent, const QString& caption, const QString& text) {
    RunBox(parent, QMessageBox::NoIcon, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::ShowError(QWidget* parent, const QString& caption, const QString& text) {
    RunBox(parent, QMessageBox::Critical, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

std::optional<QString> QtDialogs::ChooseFile(QWidget* parent, const OpenDialogSettings& settings) {
    if (EndRequested()) return std::nullopt;
    QFileDialog dialog(parent, settings.Title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(settings.Filter);
    dialog.setDefaultSuffix(settings.DefaultSuffix);
    dialog.setSizeGripEnabled(true);
    if (!settings.FileName.isEmpty()) {
        const QFileInfo start(settings.FileName);
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace tkr
