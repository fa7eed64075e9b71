#pragma once
// The power-on prompt: tells the engineer to switch the device on once the
// port is open. Stays above the other windows without blocking them; closing
// only hides it. Main thread only.

#include <QWidget>

class QLabel;
class QPushButton;

namespace tkr {

class TShowMsgFrm : public QWidget {
    Q_OBJECT
public:
    explicit TShowMsgFrm(QWidget* owner = nullptr);
    ~TShowMsgFrm() override;

    // Replaces the caption and shows the prompt without blocking.
    void ShowWithCaption(const QString& caption);

    QLabel* Label1 = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;

public slots:
    void Button1Click();
};

// The prompt of the running program; null before it is created and after it
// is destroyed.
extern TShowMsgFrm* ShowMsgFrm;

}  // namespace tkr
