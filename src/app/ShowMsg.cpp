#include "app/ShowMsg.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/WindowLook.h"
#include "protocol/UpdateRun.h"

namespace tkr {

TShowMsgFrm* ShowMsgFrm = nullptr;

namespace {
constexpr int kBorderWidth = 8;
constexpr int kClientWidth = 331;
constexpr int kClientHeight = 88;
}  // namespace

TShowMsgFrm::TShowMsgFrm(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                         Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("ShowMsgFrm");
    setWindowTitle("ShowMsgFrm");
    SetDesignFont(*this);
    SetButtonFace(*this);
    const QString text = QString::fromUtf8(kPowerOnPromptText).replace("\r\n", "\n");
    // The lines are broken where the text says; a font wider than the one
    // the window was drawn for widens the window instead of breaking them again.
    int width = kClientWidth;
    for (const QString& line : text.split('\n')) width = std::max(width, fontMetrics().horizontalAdvance(line) + 4);
    setFixedSize(width + 2 * kBorderWidth, kClientHeight + 2 * kBorderWidth);

    Label1 = new QLabel(text, this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PlaceAt(*Label1, QRect(kBorderWidth, kBorderWidth, width, 56), true);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    PlaceAt(*Panel1, QRect(kBorderWidth, kBorderWidth + 56, width, 32));

    Button1 = new QPushButton(QStringLiteral("ОК"), Panel1);
    Button1->setObjectName("Button1");
    PlaceAt(*Button1, QRect(122 + (width - kClientWidth) / 2, 6, 75, 25));
    connect(Button1, &QPushButton::clicked, this, &TShowMsgFrm::Button1Click);
}

TShowMsgFrm::~TShowMsgFrm() {
    if (ShowMsgFrm == this) ShowMsgFrm = nullptr;
}

void TShowMsgFrm::ShowWithCaption(const QString& caption) {
    setWindowTitle(caption);
    CentreOnScreen(*this);
    show();
    KeepOnDevicePixels(*this);
    raise();
}

void TShowMsgFrm::Button1Click() { close(); }

}  // namespace tkr
