#pragma once
// The look shared by the program's windows.

#include <QColor>
#include <cstdint>

class QWidget;

namespace tkr {

// An 8-point sans-serif font, the size the layout was drawn for.
void SetDesignFont(QWidget& widget);

// Fills the widget's background with the system's button-face colour.
void SetButtonFace(QWidget& widget);

void CentreOnScreen(QWidget& window);

// Window colours are held as 0x00BBGGRR.
QColor ToQColor(std::uint32_t bgr);

}  // namespace tkr
