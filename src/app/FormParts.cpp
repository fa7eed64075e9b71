#include "app/FormParts.h"

#include <QAction>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tkr {

TActionButton::TActionButton(QWidget* parent) : QPushButton(parent) {
    connect(this, &QPushButton::clicked, this, [this] {
        if (action_ != nullptr) action_->trigger();
    });
}

void TActionButton::SetAction(QAction* action) {
    if (action_ == action) return;
    disconnect(changed_);
    action_ = action;
    if (action_ != nullptr) changed_ = connect(action_, &QAction::changed, this, &TActionButton::FollowAction);
    FollowAction();
}

void TActionButton::FollowAction() {
    if (action_ == nullptr) return;
    setText(action_->text());
    setEnabled(action_->isEnabled());
}

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::SetBrushColor(const QColor& color) {
    if (brush_ == color) return;
    brush_ = color;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(brush_);
    const int side = std::min(width(), height()) - 1;
    painter.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}

QPixmap DecorativePicture() {
    constexpr int kWidth = 162;
    constexpr int kHeight = 276;
    QPixmap picture(kWidth, kHeight);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0, QColor(30, 60, 110));
    sky.setColorAt(1, QColor(140, 180, 220));
    p.fillRect(picture.rect(), sky);

    // The device: a grey case with a display and a row of keys.
    const QRectF body(26, 40, 110, 150);
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.setBrush(QColor(200, 200, 195));
    p.drawRoundedRect(body, 8, 8);
    p.setBrush(QColor(20, 70, 40));
    p.drawRect(QRectF(38, 54, 86, 46));
    p.setPen(QColor(120, 255, 150));
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(13);
    mono.setBold(true);
    p.setFont(mono);
    p.drawText(QRectF(38, 54, 86, 46), Qt::AlignCenter, QStringLiteral("ТКР-417"));
    p.setPen(QPen(QColor(40, 40, 40), 1));
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            p.setBrush(row == 1 && col == 3 ? QColor(200, 60, 50) : QColor(90, 90, 95));
            p.drawRoundedRect(QRectF(40 + col * 22, 114 + row * 22, 16, 14), 3, 3);
        }
    }
    p.setBrush(QColor(60, 200, 80));
    p.drawEllipse(QRectF(42, 168, 10, 10));

    // The cable down to the plug, and a stream of bits along it.
    QPainterPath cable(QPointF(81, 190));
    cable.cubicTo(QPointF(81, 225), QPointF(40, 215), QPointF(45, 258));
    p.setPen(QPen(QColor(25, 25, 25), 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cable);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(70, 70, 200));
    p.drawRect(QRectF(33, 254, 24, 14));
    QFont small(QStringLiteral("Monospace"));
    small.setStyleHint(QFont::TypeWriter);
    small.setPixelSize(10);
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 200));
    p.drawText(QRectF(70, 222, 90, 40), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("0x55 ...\n10110010"));

    // Arrow from the top: new software coming in.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 210, 60));
    QPainterPath arrow;
    arrow.moveTo(72, 6);
    arrow.lineTo(90, 6);
    arrow.lineTo(90, 20);
    arrow.lineTo(100, 20);
    arrow.lineTo(81, 36);
    arrow.lineTo(62, 20);
    arrow.lineTo(72, 20);
    arrow.closeSubpath();
    p.drawPath(arrow);
    return picture;
}

}  // namespace tkr
