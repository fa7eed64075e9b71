/*
 * Builds a fixed-size window around a prompt text and shows it under a caption given by the
 * caller. The constructor sets the font, measures the text with it and takes every rectangle from
 * the layout computed for that width. ShowWithCaption may run repeatedly, as the button only
 * closes the window.
 */
#include "app/ShowMsg.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/WindowLook.h"
#include "desktop/FormLayout.h"
#include "protocol/UpdateRun.h"

namespace tkr {

TShowMsgFrm* ShowMsgFrm = nullptr;


TShowMsgFrm::TShowMsgFrm(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                         Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("ShowMsgFrm");
    setWindowTitle("ShowMsgFrm");
    SetDesignFont(*this);
    SetButtonFace(*this);
    const QString text = QString::fromUtf8(kPowerOnPromptText).replace("\r\n", "\n");
    int widest = 0;
    // The font has to be set before this loop: the widest line in that font decides the layout,
    // and the size is fixed from it.
    for (const std::string& line : desktop::PromptLines()) {
        widest = std::max(widest, fontMetrics().horizontalAdvance(QString::fromStdString(line)));
    }
    const desktop::PromptLayout layout = desktop::PromptLayoutFor(widest);
    setFixedSize(layout.ClientWidth, layout.ClientHeight);

    Label1 = new QLabel(text, this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PlaceAt(*Label1, ToQRect(layout.Label1), true);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    PlaceAt(*Panel1, ToQRect(layout.Panel1));

    Button1 = new QPushButton(QString::fromUtf8(desktop::kOkCaption), Panel1);
    Button1->setObjectName("Button1");
    PlaceAt(*Button1, ToQRect(layout.Button1));
    connect(Button1, &QPushButton::clicked, this, &TShowMsgFrm::Button1Click);
}

TShowMsgFrm::~TShowMsgFrm() {
    // Another instance may hold the global, so only the one it points to clears it.
    if (ShowMsgFrm == this) ShowMsgFrm = nullptr;
}

void TShowMsgFrm::ShowWithCaption(const QString& caption) {
    setWindowTitle(caption);
    CentreOnScreen(*this);
    show();
    // Comes after show() because the native window handle, whose screen changes it follows, may
    // not exist earlier.
    KeepOnDevicePixels(*this);
    raise();
}

void TShowMsgFrm::Button1Click() { close(); }

}  // namespace tkr
