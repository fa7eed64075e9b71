#pragma once
// The decorative picture of the main window's right panel (Image1), as the
// drawing steps each toolkit's painter carries out, so that every window
// draws the same picture: a device with its display and keys, the cable to
// its plug, and new software coming in from the top.

#include <cstdint>
#include <optional>
#include <span>

namespace tkr::desktop {

inline constexpr int kPictureWidth = 162;
inline constexpr int kPictureHeight = 276;

struct PictureColour {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    std::uint8_t Alpha = 255;
};

struct PicturePoint {
    double X = 0;
    double Y = 0;
};

struct PictureRect {
    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;
};

enum class TextPlace { Centre, TopLeft };

// Coordinates are the picture's own pixels; a painter scales them to the
// place it fills. Shapes are antialiased.
class PictureCanvas {
public:
    virtual ~PictureCanvas() = default;

    virtual void FillVerticalGradient(const PictureRect& area, PictureColour top, PictureColour bottom) = 0;
    // The outline of the shapes that follow; nothing: no outline. A square
    // cap unless `roundCap`.
    virtual void SetPen(std::optional<PictureColour> colour, double width = 1, bool roundCap = false) = 0;
    // Their filling; nothing: none.
    virtual void SetBrush(std::optional<PictureColour> colour) = 0;
    virtual void Rectangle(const PictureRect& rect) = 0;
    virtual void RoundedRectangle(const PictureRect& rect, double radius) = 0;
    virtual void Ellipse(const PictureRect& rect) = 0;
    // A cubic Bézier curve, outlined only.
    virtual void Curve(PicturePoint start, PicturePoint control1, PicturePoint control2, PicturePoint end) = 0;
    virtual void Polygon(std::span<const PicturePoint> corners) = 0;
    // Monospaced text, `\n` breaking its lines, in the pen's colour.
    virtual void Text(const PictureRect& rect, TextPlace place, int pixelSize, bool bold, const char* utf8) = 0;
};

void DrawDevicePicture(PictureCanvas& canvas);

}  // namespace tkr::desktop
