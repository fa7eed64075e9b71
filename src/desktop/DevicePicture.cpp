#include "desktop/DevicePicture.h"

#include <array>

namespace tkr::desktop {

void DrawDevicePicture(PictureCanvas& c) {
    c.FillVerticalGradient({0, 0, kPictureWidth, kPictureHeight}, {30, 60, 110}, {140, 180, 220});

    // The device: a grey case with a display and a row of keys.
    c.SetPen(PictureColour{40, 40, 40}, 2);
    c.SetBrush(PictureColour{200, 200, 195});
    c.RoundedRectangle({26, 40, 110, 150}, 8);
    c.SetBrush(PictureColour{20, 70, 40});
    c.Rectangle({38, 54, 86, 46});
    c.SetPen(PictureColour{120, 255, 150});
    c.Text({38, 54, 86, 46}, TextPlace::Centre, 13, true, "ТКР-417");
    c.SetPen(PictureColour{40, 40, 40});
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            c.SetBrush(row == 1 && col == 3 ? PictureColour{200, 60, 50} : PictureColour{90, 90, 95});
            c.RoundedRectangle({40.0 + col * 22, 114.0 + row * 22, 16, 14}, 3);
        }
    }
    c.SetBrush(PictureColour{60, 200, 80});
    c.Ellipse({42, 168, 10, 10});

    // The cable down to the plug, and a stream of bits along it.
    c.SetPen(PictureColour{25, 25, 25}, 5, true);
    c.SetBrush(std::nullopt);
    c.Curve({81, 190}, {81, 225}, {40, 215}, {45, 258});
    c.SetPen(PictureColour{40, 40, 40});
    c.SetBrush(PictureColour{70, 70, 200});
    c.Rectangle({33, 254, 24, 14});
    c.SetPen(PictureColour{255, 255, 255, 200});
    c.Text({70, 222, 90, 40}, TextPlace::TopLeft, 10, false, "0x55 ...\n10110010");

    // Arrow from the top: new software coming in.
    c.SetPen(std::nullopt);
    c.SetBrush(PictureColour{255, 210, 60});
    static constexpr std::array<PicturePoint, 7> kArrow{
        {{72, 6}, {90, 6}, {90, 20}, {100, 20}, {81, 36}, {62, 20}, {72, 20}}};
    c.Polygon(kArrow);
}

}  // namespace tkr::desktop
