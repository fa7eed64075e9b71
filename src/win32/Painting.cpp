/*
 * Draws with GDI+ onto a device context or into an icon's bitmap. The picture is a series of steps
 * that desktop::DrawDevicePicture issues against an abstract canvas; GdiplusCanvas turns them into
 * GDI+ calls, and the pen and brush it holds apply to the shapes that follow. Scale, offset and
 * clip are set on the Graphics beforehand, so the canvas works in the picture's own coordinates.
 * For the icon, WiderSky stands in between and changes the gradient's extent. Each public function
 * starts GDI+ before it makes its first GDI+ object.
 */
#include "win32/Painting.h"

// GDI+'s headers use min and max and leave the rest of windows.h alone.
#include <algorithm>
using std::max;
using std::min;
#include <gdiplus.h>

#include <memory>
#include <vector>

#include "desktop/DevicePicture.h"
#include "win32/Screen.h"

namespace tkr::win32 {

namespace {

namespace gp = Gdiplus;

// Started once for the process and left running: the process ends it.
void StartGdiplus() {
    // The static's initialiser runs on the first call only; later calls find it done.
    static const bool started = [] {
        ULONG_PTR token = 0;
        gp::GdiplusStartupInput input;
        return gp::GdiplusStartup(&token, &input, nullptr) == gp::Ok;
    }();
    (void)started;
}

gp::Color ToColor(desktop::PictureColour c) { return gp::Color(c.Alpha, c.Red, c.Green, c.Blue); }
gp::RectF ToRect(const desktop::PictureRect& r) {
    return gp::RectF(static_cast<gp::REAL>(r.Left), static_cast<gp::REAL>(r.Top), static_cast<gp::REAL>(r.Width),
                     static_cast<gp::REAL>(r.Height));
}
gp::PointF ToPoint(desktop::PicturePoint p) { return gp::PointF(static_cast<gp::REAL>(p.X), static_cast<gp::REAL>(p.Y)); }

class GdiplusCanvas final : public desktop::PictureCanvas {
public:
    // Keeps a reference, so `graphics` must outlive the canvas.
    explicit GdiplusCanvas(gp::Graphics& graphics) : g_(graphics) {}

    void FillVerticalGradient(const desktop::PictureRect& area, desktop::PictureColour top,
                              desktop::PictureColour bottom) override {
        const gp::RectF rect = ToRect(area);
        // The gradient's line is vertical, so its X does not matter: a row has one colour over its
        // whole width.
        gp::LinearGradientBrush brush(gp::PointF(0, rect.Y), gp::PointF(0, rect.Y + rect.Height), ToColor(top),
                                      ToColor(bottom));
        // Without it the first row takes the far end's colour.
        brush.SetWrapMode(gp::WrapModeTileFlipXY);
        g_.FillRectangle(&brush, rect);
    }
    // No colour means no outline: the shapes skip a missing pen. penColour_ keeps the last colour
    // given, so after a red pen and then none, Text still writes in red.
    void SetPen(std::optional<desktop::PictureColour> colour, double width, bool roundCap) override {
        pen_.reset();
        if (!colour) return;
        pen_ = std::make_unique<gp::Pen>(ToColor(*colour), static_cast<gp::REAL>(width));
        penColour_ = ToColor(*colour);
        const gp::LineCap cap = roundCap ? gp::LineCapRound : gp::LineCapSquare;
        pen_->SetLineCap(cap, cap, gp::DashCapFlat);
    }
    void SetBrush(std::optional<desktop::PictureColour> colour) override {
        brush_.reset();
        if (colour) brush_ = std::make_unique<gp::SolidBrush>(ToColor(*colour));
    }
    // Here and in the shapes below the fill comes first, so that the outline lies over its edge.
    void Rectangle(const desktop::PictureRect& rect) override {
        if (brush_) g_.FillRectangle(brush_.get(), ToRect(rect));
        if (pen_) g_.DrawRectangle(pen_.get(), ToRect(rect));
    }
    void RoundedRectangle(const desktop::PictureRect& rect, double radius) override {
        const gp::RectF r = ToRect(rect);
        // AddArc takes the box of the whole ellipse, so a corner's box is twice the radius: radius
        // 6 gives 12 by 12. Angles run clockwise from the right, so 180 with a sweep of 90 is the
        // top left corner; the path joins the four arcs with straight lines.
        const gp::REAL d = static_cast<gp::REAL>(2 * radius);
        gp::GraphicsPath path;
        path.AddArc(r.X, r.Y, d, d, 180, 90);
        path.AddArc(r.X + r.Width - d, r.Y, d, d, 270, 90);
        path.AddArc(r.X + r.Width - d, r.Y + r.Height - d, d, d, 0, 90);
        path.AddArc(r.X, r.Y + r.Height - d, d, d, 90, 90);
        path.CloseFigure();
        if (brush_) g_.FillPath(brush_.get(), &path);
        if (pen_) g_.DrawPath(pen_.get(), &path);
    }
    void Ellipse(const desktop::PictureRect& rect) override {
        if (brush_) g_.FillEllipse(brush_.get(), ToRect(rect));
        if (pen_) g_.DrawEllipse(pen_.get(), ToRect(rect));
    }
    void Curve(desktop::PicturePoint start, desktop::PicturePoint control1, desktop::PicturePoint control2,
               desktop::PicturePoint end) override {
        // A curve is open and takes no fill; without a pen nothing is drawn.
        if (pen_) g_.DrawBezier(pen_.get(), ToPoint(start), ToPoint(control1), ToPoint(control2), ToPoint(end));
    }
    void Polygon(std::span<const desktop::PicturePoint> corners) override {
        std::vector<gp::PointF> points;
        for (const auto& corner : corners) points.push_back(ToPoint(corner));
        const int count = static_cast<int>(points.size());
        if (brush_) g_.FillPolygon(brush_.get(), points.data(), count);
        if (pen_) g_.DrawPolygon(pen_.get(), points.data(), count);
    }
    void Text(const desktop::PictureRect& rect, desktop::TextPlace place, int pixelSize, bool bold,
              const char* utf8) override {
        // Through the system's font mapping, which finds a monospaced face
        // on any system, where GDI+ knows only the families it is named.
        LOGFONTW face{};
        // A negative height asks for the size of the characters rather than of the line's cell.
        face.lfHeight = -pixelSize;
        face.lfWeight = bold ? FW_BOLD : FW_NORMAL;
        face.lfCharSet = DEFAULT_CHARSET;
        face.lfQuality = ANTIALIASED_QUALITY;
        face.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
        wcscpy_s(face.lfFaceName, L"Courier New");
        const HDC screen = ::GetDC(nullptr);
        gp::Font font(screen, &face);
        ::ReleaseDC(nullptr, screen);
        gp::StringFormat format;
        // One value serves both directions: centred in the rectangle, or at its top left.
        const gp::StringAlignment align =
            place == desktop::TextPlace::Centre ? gp::StringAlignmentCenter : gp::StringAlignmentNear;
        format.SetAlignment(align);
        format.SetLineAlignment(align);
        gp::SolidBrush ink(penColour_);
        const std::wstring text = Wide(utf8);
        g_.DrawString(text.c_str(), static_cast<INT>(text.size()), &font, ToRect(rect), &format, &ink);
    }

private:
    gp::Graphics& g_;
    std::unique_ptr<gp::Pen> pen_;
    // Opaque black until the first pen is set, so text can be drawn before any SetPen.
    gp::Color penColour_{255, 0, 0, 0};
    std::unique_ptr<gp::SolidBrush> brush_;
};

// The picture's steps with its sky reaching `left` … `right` instead of the
// picture's own width.
class WiderSky final : public desktop::PictureCanvas {
public:
    WiderSky(desktop::PictureCanvas& canvas, double left, double right) : c_(canvas), left_(left), right_(right) {}

    void FillVerticalGradient(const desktop::PictureRect& area, desktop::PictureColour top,
                              desktop::PictureColour bottom) override {
        // Top and height pass through; left and width are replaced. From -20 to 170 the sky is 190
        // wide.
        c_.FillVerticalGradient({left_, area.Top, right_ - left_, area.Height}, top, bottom);
    }
    void SetPen(std::optional<desktop::PictureColour> colour, double width, bool roundCap) override {
        c_.SetPen(colour, width, roundCap);
    }
    void SetBrush(std::optional<desktop::PictureColour> colour) override { c_.SetBrush(colour); }
    void Rectangle(const desktop::PictureRect& rect) override { c_.Rectangle(rect); }
    void RoundedRectangle(const desktop::PictureRect& rect, double radius) override { c_.RoundedRectangle(rect, radius); }
    void Ellipse(const desktop::PictureRect& rect) override { c_.Ellipse(rect); }
    void Curve(desktop::PicturePoint start, desktop::PicturePoint control1, desktop::PicturePoint control2,
               desktop::PicturePoint end) override {
        c_.Curve(start, control1, control2, end);
    }
    void Polygon(std::span<const desktop::PicturePoint> corners) override { c_.Polygon(corners); }
    void Text(const desktop::PictureRect& rect, desktop::TextPlace place, int pixelSize, bool bold,
              const char* utf8) override {
        c_.Text(rect, place, pixelSize, bold, utf8);
    }

private:
    desktop::PictureCanvas& c_;
    double left_;
    double right_;
};

}  // namespace

void DrawDevicePicture(HDC dc, const RECT& area) {
    StartGdiplus();
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    // A minimised or not yet laid out area has nothing to draw, and a scale of zero would be no
    // use to GDI+.
    if (width <= 0 || height <= 0) return;
    gp::Graphics graphics(dc);
    graphics.SetSmoothingMode(gp::SmoothingModeAntiAlias);
    graphics.SetTextRenderingHint(gp::TextRenderingHintAntiAlias);
    // Whole coordinates then fall on the edges between pixels rather than on their centres.
    graphics.SetPixelOffsetMode(gp::PixelOffsetModeHalf);
    // Set before the transforms, so that the rectangle is read in the device's pixels and not in
    // picture units.
    graphics.SetClip(gp::Rect(area.left, area.top, width, height));
    // Each transform is put in front of the earlier ones, so a point is scaled first and then
    // moved: with left 10 and a factor of 2, X 30 lands at 70. The other order of calls would
    // scale the offset too.
    graphics.TranslateTransform(static_cast<gp::REAL>(area.left), static_cast<gp::REAL>(area.top));
    graphics.ScaleTransform(static_cast<gp::REAL>(width) / desktop::kPictureWidth,
                            static_cast<gp::REAL>(height) / desktop::kPictureHeight);
    GdiplusCanvas canvas(graphics);
    desktop::DrawDevicePicture(canvas);
}

HICON CreateDeviceIcon(int size) {
    StartGdiplus();
    // The picture's rows from the arrow's tip to the device's foot.
    constexpr double kTop = 4;
    constexpr double kSide = 194 - kTop;
    // Half of what the square has over the picture's width, which centres the device: a picture
    // 150 wide would get 20 on each side.
    constexpr double kLeft = (kSide - desktop::kPictureWidth) / 2;
    // The alpha channel keeps the corners outside the rounded clip transparent.
    gp::Bitmap icon(size, size, PixelFormat32bppARGB);
    {
        // Lives in a block of its own, so that it is gone before GetHICON reads the bitmap.
        gp::Graphics graphics(&icon);
        graphics.Clear(gp::Color(0, 0, 0, 0));
        graphics.SetSmoothingMode(gp::SmoothingModeAntiAlias);
        graphics.SetTextRenderingHint(gp::TextRenderingHintAntiAlias);
        const gp::REAL scale = static_cast<gp::REAL>(size / kSide);
        // The side of the arc's box, so the radius is an eighth of the icon: 32 pixels give a box
        // of 8 and a radius of 4.
        const gp::REAL corner = static_cast<gp::REAL>(size / 4.0);
        gp::GraphicsPath rounded;
        rounded.AddArc(0.0f, 0.0f, corner, corner, 180, 90);
        rounded.AddArc(static_cast<gp::REAL>(size) - corner, 0.0f, corner, corner, 270, 90);
        rounded.AddArc(static_cast<gp::REAL>(size) - corner, static_cast<gp::REAL>(size) - corner, corner, corner, 0, 90);
        rounded.AddArc(0.0f, static_cast<gp::REAL>(size) - corner, corner, corner, 90, 90);
        rounded.CloseFigure();
        // Set while the units are still pixels, since the path is made in pixels.
        graphics.SetClip(&rounded);
        graphics.ScaleTransform(scale, scale);
        // A point is moved first and then scaled: row 4 comes to 0, row 194 to 190 and so to the
        // icon's lower edge.
        graphics.TranslateTransform(static_cast<gp::REAL>(kLeft), static_cast<gp::REAL>(-kTop));
        GdiplusCanvas canvas(graphics);
        // The square's sides in picture coordinates, so the sky fills the strips beside the
        // picture.
        WiderSky wider(canvas, -kLeft, kSide - kLeft);
        desktop::DrawDevicePicture(wider);
    }
    HICON handle = nullptr;
    return icon.GetHICON(&handle) == gp::Ok ? handle : nullptr;
}

void DrawIndicator(HDC dc, const RECT& area, COLORREF fill) {
    StartGdiplus();
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    // One less than the shorter side leaves room for the outline, half of which lies outside the
    // circle. An area 30 by 20 gives a side of 19, placed 5.5 from the left and 0.5 from the top.
    const int side = std::min(width, height) - 1;
    if (side <= 0) return;
    gp::Graphics graphics(dc);
    graphics.SetSmoothingMode(gp::SmoothingModeAntiAlias);
    const gp::RectF circle(static_cast<gp::REAL>(area.left + (width - side) / 2.0),
                           static_cast<gp::REAL>(area.top + (height - side) / 2.0), static_cast<gp::REAL>(side),
                           static_cast<gp::REAL>(side));
    gp::SolidBrush brush(gp::Color(GetRValue(fill), GetGValue(fill), GetBValue(fill)));
    graphics.FillEllipse(&brush, circle);
    gp::Pen outline(gp::Color(0, 0, 0), 1);
    graphics.DrawEllipse(&outline, circle);
}

}  // namespace tkr::win32
