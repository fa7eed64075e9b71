#pragma once
// Panels: child windows that hold controls, as the design's panels do. A
// panel draws its bevel and, through its content, what has no window of its
// own (labels, the indicator, the picture), buffered so nothing flickers;
// the notifications of its controls go on to the top-level window, which
// handles them all.
//
// Thread rules: main thread.

#include <windows.h>

#include "desktop/FormLayout.h"

namespace tkr::win32 {

class PanelContent {
public:
    virtual ~PanelContent() = default;
    // Draws onto the panel `panelId` (its control id); the face and the
    // bevel are there already.
    virtual void PaintPanel(int panelId, HDC dc) = 0;
};

// `content` may be null and must outlive the panel.
HWND CreatePanel(HWND parent, int id, desktop::Bevel frame, bool visible, PanelContent* content);

}  // namespace tkr::win32
