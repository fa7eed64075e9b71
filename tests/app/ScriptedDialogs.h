#pragma once
// Boxes and an open dialog that the test answers: every box is recorded, the
// questions are answered from a script, the dialog returns a set path or is
// cancelled. `OnBox` lets a test act while a box is "open", as an engineer
// would before pressing its button.

#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/Dialogs.h"

namespace tkr::test {

enum class BoxKind { YesNo, Information, Error };

struct Box {
    BoxKind Kind;
    QString Caption;
    QString Text;
};

class ScriptedDialogs : public TDialogs {
public:
    std::vector<Box> Boxes;
    std::deque<bool> Answers;  // for AskYesNo; No when empty
    std::optional<QString> ChosenFile;  // nothing: the dialog is cancelled
    int FileDialogsRun = 0;
    QString LastDialogStart;  // the file name the last dialog started at
    std::function<void(const Box&)> OnBox;

    bool AskYesNo(QWidget*, const QString& caption, const QString& text) override {
        Record(BoxKind::YesNo, caption, text);
        if (Answers.empty()) return false;
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void ShowInformation(QWidget*, const QString& caption, const QString& text) override {
        Record(BoxKind::Information, caption, text);
    }
    void ShowError(QWidget*, const QString& caption, const QString& text) override {
        Record(BoxKind::Error, caption, text);
    }
    std::optional<QString> ChooseFile(QWidget*, const OpenDialogSettings& dialog) override {
        ++FileDialogsRun;
        LastDialogStart = dialog.FileName;
        return ChosenFile;
    }

    std::vector<QString> TextsOf(BoxKind kind) const {
        std::vector<QString> texts;
        for (const auto& box : Boxes) {
            if (box.Kind == kind) texts.push_back(box.Text);
        }
        return texts;
    }

private:
    void Record(BoxKind kind, const QString& caption, const QString& text) {
        Boxes.push_back(Box{kind, caption, text});
        if (OnBox) OnBox(Boxes.back());
    }
};

}  // namespace tkr::test
