// The windows stay whole when the desktop scales them (QT_SCALE_FACTOR, set by
// the test's runner: 1.25, 1.5, 2): every control inside its parent, every
// text fitting its control, every frame line drawn.

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <memory>

#include "ScriptedDialogs.h"
#include "app/FormParts.h"
#include "app/ProgForm.h"
#include "app/ShowMsg.h"
#include "protocol/UpdateRun.h"
#include "support/BskBuilder.h"

namespace {

// Many inner widgets of Qt have no object name; the class name then identifies them in the failure
// message.
QString NameOf(const QWidget* widget) {
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// Does the text fit, at the font's size on this screen?
bool TextFits(const QWidget* widget, QString* why) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // A label without text, or one showing a picture, has nothing to measure.
        if (label->text().isEmpty() || !label->pixmap().isNull()) return true;
        const QRect inside = label->contentsRect();
        if (label->wordWrap()) {
            // Wrapped text is measured by the height it needs at the label's present width, since
            // its width adapts.
            const int needed = label->heightForWidth(label->width());
            *why = QString("needs %1 px of height, has %2").arg(needed).arg(label->height());
            return needed <= label->height();
        }
        // Line breaks count here: the size is that of the widest line by the height of all lines
        // together.
        const QSize needed = label->fontMetrics().size(0, label->text());
        *why = QString("needs %1x%2, has %3x%4").arg(needed.width()).arg(needed.height()).arg(inside.width()).arg(inside.height());
        return needed.width() <= inside.width() && needed.height() <= inside.height();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        // Leaves 4 pixels beside the text. A shortcut ampersand is measured as a character too, so
        // the result errs towards needing more room.
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 4;
        *why = QString("needs %1 px of width, has %2").arg(needed).arg(button->width());
        return needed <= button->width();
    }
    // Other kinds of widget pass here; the caller still checks that they lie inside their parent.
    return true;
}

// Each side of the control's device rectangle has a frame line among its
// outermost device pixels: a line whose pixels differ, along most of the
// side, from the pixels a few device pixels further in.
bool FrameDrawn(const QImage& window, const QRect& device, QString* why) {
    constexpr int kDepth = 2;    // a one-pixel line covers up to two device pixels
    constexpr int kInside = 5;   // where the control's own inside is
    constexpr int kCorner = 6;   // rounded corners are left out
    // Each side is walked from one corner by the step along, and inward leads towards the middle,
    // so one loop serves all four.
    const struct {
        const char* name;
        QPoint start, along, inward;
        int length;
    } sides[] = {
        {"left", device.topLeft(), {0, 1}, {1, 0}, device.height()},
        {"right", device.topRight(), {0, 1}, {-1, 0}, device.height()},
        {"top", device.topLeft(), {1, 0}, {0, 1}, device.width()},
        {"bottom", device.bottomLeft(), {1, 0}, {0, -1}, device.width()},
    };
    for (const auto& side : sides) {
        bool found = false;
        // Each depth is judged on its own: the line must run along a single row or column of
        // pixels, not be pieced together from two.
        for (int depth = 0; depth < kDepth && !found; ++depth) {
            int differing = 0;
            // The corners are left out at both ends. A side of 100 pixels is compared at 88
            // places; one of 12 or fewer has nothing to compare and passes.
            const int count = side.length - 2 * kCorner;
            for (int i = kCorner; i < side.length - kCorner; ++i) {
                const QPoint edge = side.start + side.along * i + side.inward * depth;
                if (window.pixel(edge) != window.pixel(edge + side.inward * kInside)) ++differing;
            }
            // Nine tenths, in whole numbers: of 88 places at least 80 must differ, since 800
            // reaches 792 and 790 does not.
            found = differing * 10 >= count * 9;
        }
        if (!found) {
            *why = QString("no frame line along the %1 side").arg(side.name);
            return false;
        }
    }
    return true;
}

// Turns the control's logical rectangle into pixels of the window's image, rounding inwards. At
// ratio 1.25, a control at x 10 with width 21 covers 12.5 to 38.75, which gives the pixels 13 to
// 37.
QRect DeviceRect(const QWidget* widget, qreal ratio) {
    const QRect logical(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    const QRectF scaled(logical.x() * ratio, logical.y() * ratio, logical.width() * ratio, logical.height() * ratio);
    // Only the pixels the control covers whole.
    return QRect(QPoint(static_cast<int>(std::ceil(scaled.left())), static_cast<int>(std::ceil(scaled.top()))),
                 QPoint(static_cast<int>(std::floor(scaled.right())) - 1, static_cast<int>(std::floor(scaled.bottom())) - 1));
}

}  // namespace

class ScaleTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<tkr::test::TempDir> dir_;
    tkr::test::ScriptedDialogs dialogs_;
    // Declared last, so it is destroyed before the dialogs and the folder it works with.
    std::unique_ptr<tkr::TFormProgFrm> window_;

    // Looks at children at every depth. A failed check leaves only this helper: the calling slot
    // goes on, but the test is still marked as failed.
    void CheckChildren(const QWidget& top) {
        for (const QWidget* child : top.findChildren<QWidget*>()) {
            // isVisibleTo asks whether the child would show if top did. Children that are windows
            // of their own, such as popups, are not bound to their parent's rectangle.
            if (!child->isVisibleTo(&top) || child->isWindow()) continue;
            const QWidget* parent = child->parentWidget();
            QVERIFY2(parent->rect().contains(child->geometry()),
                     qPrintable(NameOf(child) + " sticks out of " + NameOf(parent)));
            QString why;
            QVERIFY2(TextFits(child, &why), qPrintable(NameOf(child) + ": " + why));
        }
    }

private slots:
    void init() {
        dir_ = std::make_unique<tkr::test::TempDir>();
        const auto update = *dir_ / "update.bsk";
        tkr::test::BskBuilder{}.WithPages(4, 4).WriteTo(update);
        tkr::FormOptions options;
        options.SettingsPath = (*dir_ / "tool.ini").string();
        options.ListPorts = [] {
            tkr::platform::PortInfo port;
            port.Name = "/dev/ttyS0";
            return std::vector<tkr::platform::PortInfo>{port};
        };
        window_ = std::make_unique<tkr::TFormProgFrm>(dialogs_, options);
        // Set before the click, which runs its handler at once and asks the dialogs for the file.
        dialogs_.ChosenFile = QString::fromStdString(update.string());
        window_->SpeedButton1->click();
        window_->Run().SetHardwareCheckOff(true);
        window_->Run().SetSoftwareCheckOff(true);
        window_->show();
        // Measuring and grabbing wait until the window is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanup() {
        // The window goes before the folder that holds its settings and update file.
        window_.reset();
        dir_.reset();
    }

    void scaledAsAsked() {
        // Without the variable the factor is taken as 1, so the test also runs unscaled.
        const double asked = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
        QCOMPARE(window_->devicePixelRatioF(), asked);
    }

    void mainWindowStaysWhole() {
        // With an empty list, the checks below would say little about the filled window.
        QVERIFY(window_->CLMemo->count() > 0);
        CheckChildren(*window_);
        // Puts the other text on the button without starting a run, and the fit is checked again
        // with it.
        window_->Core().PutStopOnButton();
        CheckChildren(*window_);
    }

    void framesAreDrawnWhole() {
        const qreal ratio = window_->devicePixelRatioF();
        // The grabbed image has the window's device pixel ratio, so its pixels match the
        // coordinates from DeviceRect.
        const QImage image = window_->grab().toImage();
        const std::initializer_list<const QWidget*> controls{window_->ComboBox1, window_->FileNameEdit, window_->CLMemo,
                                                             window_->SCLMemo, window_->Panel5, window_->ProgressBar1,
                                                             window_->BitBtn1, window_->Panel4};
        for (const QWidget* framed : controls) {
            QString why;
            QVERIFY2(FrameDrawn(image, DeviceRect(framed, ratio), &why), qPrintable(NameOf(framed) + ": " + why));
        }
    }

    void promptStaysWhole() {
        // Called directly, so the prompt can be measured without a port or a run.
        window_->ShowPowerOnPrompt(tkr::kApplicationTitle);
        QVERIFY(tkr::ShowMsgFrm != nullptr);
        CheckChildren(*tkr::ShowMsgFrm);
    }
};

QTEST_MAIN(ScaleTest)
#include "ScaleTest.moc"
