// Draws the main window's picture as the menu entry's icon: the square part
// of it where the device is, with rounded corners, as a PNG of each size.
//   tkr417-render-icon OUT_FOLDER SIZE...   writes OUT_FOLDER/SIZE.png

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cstdio>

#include "app/FormParts.h"

namespace {

// The picture's rows from the arrow's tip to the device's foot.
constexpr int kTop = 4;
constexpr int kBottom = 194;

QImage IconPicture() {
    const QImage picture = tkr::DecorativePicture().toImage();
    const int side = kBottom - kTop;
    QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, side, side), side / 8.0, side / 8.0);
    painter.setClipPath(rounded);
    // The picture is narrower than the square; its sky, which changes only
    // from top to bottom, is stretched out to the sides.
    painter.drawImage(QRect(0, 0, side, side), picture, QRect(0, kTop, 1, side));
    painter.drawImage(QPoint((side - picture.width()) / 2, 0), picture, QRect(0, kTop, picture.width(), side));
    return icon;
}

}  // namespace

int main(int argc, char** argv) {
    // A build machine has no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: tkr417-render-icon OUT_FOLDER SIZE...\n");
        return 2;
    }
    const QImage icon = IconPicture();
    for (int i = 2; i < arguments.size(); ++i) {
        bool isNumber = false;
        const int size = arguments[i].toInt(&isNumber);
        if (!isNumber || size <= 0) {
            std::fprintf(stderr, "tkr417-render-icon: not a size: %s\n", qPrintable(arguments[i]));
            return 2;
        }
        const QString path = arguments[1] + "/" + arguments[i] + ".png";
        if (!icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path, "PNG")) {
            std::fprintf(stderr, "tkr417-render-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
