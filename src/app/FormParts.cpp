/*
 * Paints with QPainter: a filled circle that repaints when its colour changes, and a picture drawn
 * once into a pixmap. The picture's steps come from desktop::DrawDevicePicture, which is handed a
 * PictureCanvas; QtPictureCanvas turns each step into a painter call. Pen, brush and font stay set
 * in the painter between steps, so a shape is drawn with whatever was set last before it.
 */
#include "app/FormParts.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "desktop/DevicePicture.h"

namespace tkr {

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::SetBrushColor(const QColor& color) {
    // An unchanged colour ends here, so setting it repeatedly causes no repaint.
    if (brush_ == color) return;
    brush_ = color;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Width 0 is Qt's cosmetic pen: the outline stays one pixel wide at any scale.
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(brush_);
    // One pixel less than the shorter side leaves room for the outline. A 20 × 30 widget gives
    // side 19 and offsets 0.5 and 5.5, which centres the circle.
    const int side = std::min(width(), height()) - 1;
    painter.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}

namespace {

// The picture's drawing steps on a QPainter.
class QtPictureCanvas final : public desktop::PictureCanvas {
public:
    explicit QtPictureCanvas(QPainter& painter) : p_(painter) {}

    void FillVerticalGradient(const desktop::PictureRect& area, desktop::PictureColour top,
                              desktop::PictureColour bottom) override {
        // Gradient points are in the painter's coordinates, not relative to the area, so they run
        // from the area's top to its bottom edge.
        QLinearGradient gradient(0, area.Top, 0, area.Top + area.Height);
        gradient.setColorAt(0, ToQ(top));
        gradient.setColorAt(1, ToQ(bottom));
        p_.fillRect(ToQ(area), gradient);
    }
    void SetPen(std::optional<desktop::PictureColour> colour, double width, bool roundCap) override {
        if (!colour) {
            p_.setPen(Qt::NoPen);
            return;
        }
        p_.setPen(QPen(ToQ(*colour), width, Qt::SolidLine, roundCap ? Qt::RoundCap : Qt::SquareCap));
    }
    void SetBrush(std::optional<desktop::PictureColour> colour) override {
        p_.setBrush(colour ? QBrush(ToQ(*colour)) : QBrush(Qt::NoBrush));
    }
    void Rectangle(const desktop::PictureRect& rect) override { p_.drawRect(ToQ(rect)); }
    void RoundedRectangle(const desktop::PictureRect& rect, double radius) override {
        p_.drawRoundedRect(ToQ(rect), radius, radius);
    }
    void Ellipse(const desktop::PictureRect& rect) override { p_.drawEllipse(ToQ(rect)); }
    void Curve(desktop::PicturePoint start, desktop::PicturePoint control1, desktop::PicturePoint control2,
               desktop::PicturePoint end) override {
        QPainterPath path(ToQ(start));
        path.cubicTo(ToQ(control1), ToQ(control2), ToQ(end));
        p_.drawPath(path);
    }
    void Polygon(std::span<const desktop::PicturePoint> corners) override {
        // front() and subspan(1) below need at least one corner; an empty span draws nothing.
        if (corners.empty()) return;
        QPainterPath path;
        path.moveTo(ToQ(corners.front()));
        for (const auto& corner : corners.subspan(1)) path.lineTo(ToQ(corner));
        path.closeSubpath();
        p_.drawPath(path);
    }
    void Text(const desktop::PictureRect& rect, desktop::TextPlace place, int pixelSize, bool bold,
              const char* utf8) override {
        QFont font(QStringLiteral("Monospace"));
        font.setStyleHint(QFont::TypeWriter);
        // A size in pixels, not points, keeps the text in proportion to the picture whatever the
        // screen's DPI.
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        p_.setFont(font);
        const Qt::Alignment align =
            place == desktop::TextPlace::Centre ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop;
        p_.drawText(ToQ(rect), align, QString::fromUtf8(utf8));
    }

private:
    static QColor ToQ(desktop::PictureColour c) { return QColor(c.Red, c.Green, c.Blue, c.Alpha); }
    static QRectF ToQ(const desktop::PictureRect& r) { return QRectF(r.Left, r.Top, r.Width, r.Height); }
    static QPointF ToQ(desktop::PicturePoint p) { return QPointF(p.X, p.Y); }

    // Borrowed, not owned: the painter must outlive the canvas.
    QPainter& p_;
};

}  // namespace

QPixmap DecorativePicture() {
    QPixmap picture(desktop::kPictureWidth, desktop::kPictureHeight);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QtPictureCanvas canvas(painter);
    desktop::DrawDevicePicture(canvas);
    return picture;
}

}  // namespace tkr
