#pragma once
// Small controls of the main window that Qt has no exact match for.

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QAction;

namespace tkr {

// A push button that shows and runs one action at a time (BitBtn1): its
// text and enabled state follow the bound action, a click triggers it.
class TActionButton : public QPushButton {
    Q_OBJECT
public:
    explicit TActionButton(QWidget* parent = nullptr);

    void SetAction(QAction* action);
    QAction* Action() const { return action_; }

private:
    void FollowAction();

    QPointer<QAction> action_;
    QMetaObject::Connection changed_;
};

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
