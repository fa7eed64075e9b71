#pragma once
// The modal boxes and the open dialog of the desktop program, behind one
// interface so that tests can answer them. Every call is made on the main
// thread and blocks it until answered, while the event loop keeps running
// (the worker threads' synchronous calls are served meanwhile).

#include <QString>
#include <optional>

#include "desktop/FormLayout.h"

class QWidget;

namespace tkr {

// What the open dialog is set up with (OpenDialog1).
struct OpenDialogSettings {
    QString Title = QString::fromUtf8(desktop::kOpenDialogTitle);
    // Qt reads the pattern out of the brackets of the name.
    QString Filter = QString::fromUtf8(desktop::kUpdateFileFilterName);
    QString DefaultSuffix = QString::fromUtf8(desktop::kUpdateFileDefaultExtension);
    QString FileName;  // where the dialog starts; the chosen path afterwards
};

class TDialogs {
public:
    virtual ~TDialogs() = default;

    // Yes and No, Yes the default, no icon; true only for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) = 0;
    // OK only.
    virtual void ShowInformation(QWidget* parent, const QString& caption, const QString& text) = 0;
    // OK only, the error icon.
    virtual void ShowError(QWidget* parent, const QString& caption, const QString& text) = 0;
    // Only existing files of an existing folder can be chosen. The chosen
    // path, or nothing when cancelled.
    virtual std::optional<QString> ChooseFile(QWidget* parent, const OpenDialogSettings& dialog) = 0;
};

// The real boxes and dialog. Once the system has asked the program to end,
// they show nothing: questions count as No, the texts go to standard error,
// the dialog counts as cancelled.
class QtDialogs final : public TDialogs {
public:
    bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) override;
    void ShowInformation(QWidget* parent, const QString& caption, const QString& text) override;
    void ShowError(QWidget* parent, const QString& caption, const QString& text) override;
    std::optional<QString> ChooseFile(QWidget* parent, const OpenDialogSettings& dialog) override;
};

}  // namespace tkr
