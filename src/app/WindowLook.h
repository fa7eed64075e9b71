#pragma once
// The look shared by the program's windows.

#include <QColor>
#include <QRect>
#include <cstdint>

#include "desktop/FormLayout.h"

class QWidget;

namespace tkr {

// An 8-point sans-serif font, the size the layout was drawn for.
void SetDesignFont(QWidget& widget);

// Fills the widget's background with the system's button-face colour.
void SetButtonFace(QWidget& widget);

void CentreOnScreen(QWidget& window);

// Puts a control where the design has it at 100 %, in its parent's
// coordinates, and remembers that place for SnapToDevicePixels. A control
// whose text must fit (a label without a frame) is never made smaller there;
// it may reach a pixel or two further instead.
void PlaceAt(QWidget& control, const QRect& design, bool textMustFit = false);

// At a fractional scale (125 %, 150 %) a control that starts or ends inside
// a device pixel loses a row or column of its pixels, frame lines included.
// Moves each edge of every control placed with PlaceAt, and of those inside
// them, to the nearest whole device pixel (at most 2 logical pixels at
// 125 %, 1 at 150 %); an edge that the design sets apart from its parent's
// stays apart. At 100 % and 200 % every control is where the design has it.
void SnapToDevicePixels(QWidget& window);

// SnapToDevicePixels now, and again whenever the window moves to a screen
// of another scale. Call it once the window is shown.
void KeepOnDevicePixels(QWidget& window);

// A place of the design, in pixels at 100 %.
inline QRect ToQRect(const desktop::DesignRect& r) { return QRect(r.Left, r.Top, r.Width, r.Height); }

// Window colours are held as 0x00BBGGRR.
QColor ToQColor(std::uint32_t bgr);

}  // namespace tkr
