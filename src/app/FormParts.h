#pragma once
// Small controls of the main window that Qt has no exact match for.

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace tkr {

// A filled circle with a thin outline (Shape1).
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr);

    QColor BrushColor() const { return brush_; }
    void SetBrushColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brush_ = Qt::green;
};

// The decorative picture of the right panel, drawn here rather than loaded:
// 162 × 276 pixels.
QPixmap DecorativePicture();

}  // namespace tkr
