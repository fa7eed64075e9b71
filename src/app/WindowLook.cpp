/*
 * Gives windows a common font and background and keeps their controls on whole device pixels at
 * fractional scales. PlaceAt stores a control's design rectangle as a dynamic property; the
 * snapping pass walks the widget tree from the window down and works from those stored rectangles,
 * not from current geometry. Repeated passes therefore add up no rounding errors, and a return to
 * scale 1 restores the design.
 */
#include "app/WindowLook.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <cmath>

namespace tkr {

namespace {

constexpr const char* kDesignPlace = "tkrDesignPlace";
constexpr const char* kTextMustFit = "tkrTextMustFit";

// The smallest number of logical pixels that spans whole device pixels at
// this ratio; 1 when no small one does, which leaves the design as it is.
int GridStep(double ratio) {
    // At 1.25 the steps 1 to 3 give 1.25, 2.5 and 3.75 device pixels and 4 gives 5, so the result
    // is 4; at 1.5 it is 2. The tolerance absorbs floating-point error.
    for (int step = 1; step <= 4; ++step) {
        const double device = step * ratio;
        if (std::abs(device - std::round(device)) < 1e-6) return step;
    }
    return 1;
}

// Left, top, right and bottom, the last two exclusive, in window coordinates.
struct Edges {
    int Left, Top, Right, Bottom;
};

// Rounds to the nearest multiple of step, halves away from zero: with step 4, 13 becomes 12 and 14
// becomes 16.
int SnapEdge(int design, int step) { return static_cast<int>(std::lround(static_cast<double>(design) / step)) * step; }

void SnapChildren(QWidget& parent, const Edges& parentDesign, const Edges& parentSnapped, int step) {
    for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QVariant place = child->property(kDesignPlace);
        // A child without a stored place is skipped together with everything inside it.
        if (!place.isValid()) continue;
        const QRect local = place.toRect();
        const Edges design{parentDesign.Left + local.left(), parentDesign.Top + local.top(),
                           parentDesign.Left + local.left() + local.width(), parentDesign.Top + local.top() + local.height()};
        // Inset frames (a sunken panel one pixel inside a raised one) keep
        // their inset: an edge may not fall onto its parent's unless the
        // design puts it there.
        auto snap = [step](int value, int parentValue, int parentSnappedValue, int inward) {
            int snapped = SnapEdge(value, step);
            // With step 4, a left edge at 1 inside a parent's at 0 rounds to 0 and is pushed to 4;
            // right and bottom edges pass -1 and move the other way.
            if (value != parentValue && snapped == parentSnappedValue) snapped += inward * step;
            return snapped;
        };
        Edges snapped{snap(design.Left, parentDesign.Left, parentSnapped.Left, 1),
                      snap(design.Top, parentDesign.Top, parentSnapped.Top, 1),
                      snap(design.Right, parentDesign.Right, parentSnapped.Right, -1),
                      snap(design.Bottom, parentDesign.Bottom, parentSnapped.Bottom, -1)};
        if (child->property(kTextMustFit).toBool()) {
            // From 2 to 32 at step 4 the edges become 4 and 32, only 28 wide for a text of 30, so
            // the right edge goes on to 36.
            if (snapped.Right - snapped.Left < local.width()) snapped.Right += step;
            if (snapped.Bottom - snapped.Top < local.height()) snapped.Bottom += step;
        }
        child->setGeometry(snapped.Left - parentSnapped.Left, snapped.Top - parentSnapped.Top,
                           snapped.Right - snapped.Left, snapped.Bottom - snapped.Top);
        SnapChildren(*child, design, snapped, step);
    }
}

}  // namespace

void SetDesignFont(QWidget& widget) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    widget.setFont(font);
}

void SetButtonFace(QWidget& widget) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void PlaceAt(QWidget& control, const QRect& design, bool textMustFit) {
    control.setProperty(kDesignPlace, design);
    control.setProperty(kTextMustFit, textMustFit);
    control.setGeometry(design);
}

void SnapToDevicePixels(QWidget& window) {
    const Edges whole{0, 0, window.width(), window.height()};
    // The window's own edges serve as both design and snapped values, so its size is left alone.
    SnapChildren(window, whole, whole, GridStep(window.devicePixelRatioF()));
}

void KeepOnDevicePixels(QWidget& window) {
    SnapToDevicePixels(window);
    QWindow* handle = window.windowHandle();
    // The mark on the handle keeps repeated calls from adding another connection; without a handle
    // only the snap above takes effect.
    if (handle == nullptr || handle->property("tkrFollowsScale").toBool()) return;
    handle->setProperty("tkrFollowsScale", true);
    // The window is also the context object, so the connection ends with it and the captured
    // reference is not used afterwards.
    QObject::connect(handle, &QWindow::screenChanged, &window, [&window] { SnapToDevicePixels(window); });
}

QColor ToQColor(std::uint32_t bgr) {
    // 0x00112233 gives red 0x33, green 0x22 and blue 0x11.
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF), static_cast<int>((bgr >> 16) & 0xFF));
}

}  // namespace tkr
