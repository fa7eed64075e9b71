#pragma once
// The parts of the main window that are drawn rather than made of controls:
// the device picture and the indicator, antialiased as the Qt window draws
// them.
//
// Thread rules: main thread.

#include <windows.h>

namespace tkr::win32 {

// The device picture stretched over `area`, as Image1 shows it.
void DrawDevicePicture(HDC dc, const RECT& area);

// A filled circle with a one-pixel outline, centred in `area` (Shape1).
void DrawIndicator(HDC dc, const RECT& area, COLORREF fill);

// The program's icon, `size` pixels square: the device from the picture, its
// sky widened to the square, with rounded corners, as the Linux menu entry
// shows it. Null when it cannot be made; the caller destroys it.
HICON CreateDeviceIcon(int size);

}  // namespace tkr::win32
