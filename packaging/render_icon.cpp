// Draws the main window's picture as the menu entry's icon: the square part
// of it where the device is, with rounded corners, as a PNG of each size, or
// as one Windows icon file holding every size.
//   tkr417-render-icon OUT_FOLDER SIZE...   writes OUT_FOLDER/SIZE.png
//   tkr417-render-icon OUT.ico SIZE...      writes OUT.ico

#include <QBuffer>
#include <QSaveFile>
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

void PutLittleEndian(QByteArray& out, quint32 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An icon file whose entries are PNG images, which Windows reads from Vista
// on; a width or height of 256 is written as 0.
QByteArray IconFile(const QList<QImage>& images) {
    QList<QByteArray> pngs;
    for (const QImage& image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        pngs.append(png);
    }
    QByteArray out;
    PutLittleEndian(out, 0, 2);  // reserved
    PutLittleEndian(out, 1, 2);  // an icon, not a cursor
    PutLittleEndian(out, static_cast<quint32>(images.size()), 2);
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (int i = 0; i < images.size(); ++i) {
        out.append(static_cast<char>(images[i].width() >= 256 ? 0 : images[i].width()));
        out.append(static_cast<char>(images[i].height() >= 256 ? 0 : images[i].height()));
        out.append('\0');  // no palette
        out.append('\0');  // reserved
        PutLittleEndian(out, 1, 2);   // planes
        PutLittleEndian(out, 32, 2);  // bits per pixel
        PutLittleEndian(out, static_cast<quint32>(pngs[i].size()), 4);
        PutLittleEndian(out, offset, 4);
        offset += static_cast<quint32>(pngs[i].size());
    }
    for (const QByteArray& png : pngs) out.append(png);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // A build machine has no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: tkr417-render-icon OUT_FOLDER|OUT.ico SIZE...\n");
        return 2;
    }
    const QImage icon = IconPicture();
    const bool iconFile = arguments[1].endsWith(".ico");
    QList<QImage> images;
    for (int i = 2; i < arguments.size(); ++i) {
        bool isNumber = false;
        const int size = arguments[i].toInt(&isNumber);
        if (!isNumber || size <= 0) {
            std::fprintf(stderr, "tkr417-render-icon: not a size: %s\n", qPrintable(arguments[i]));
            return 2;
        }
        const QImage scaled = icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (iconFile) {
            images.append(scaled);
            continue;
        }
        const QString path = arguments[1] + "/" + arguments[i] + ".png";
        if (!scaled.save(path, "PNG")) {
            std::fprintf(stderr, "tkr417-render-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    if (iconFile) {
        QSaveFile file(arguments[1]);
        if (!file.open(QIODevice::WriteOnly) || file.write(IconFile(images)) < 0 || !file.commit()) {
            std::fprintf(stderr, "tkr417-render-icon: cannot write %s\n", qPrintable(arguments[1]));
            return 1;
        }
    }
    return 0;
}
