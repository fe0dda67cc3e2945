/*
 * Gets a lamp picture ready for drawing: a kind gives two resource names, a name loads an image,
 * and the image becomes a pixmap with its background cleared. A null name ends as a null pixmap.
 */
#include "controls/LedGlyphs.h"

#include <QFile>
#include <QString>
#include <algorithm>

// Resources of a static library are registered by hand, outside any namespace.
static void InitLedResources() {
    Q_INIT_RESOURCE(leds);
}

namespace cport {

LedResourceNames LedResources(TLedKind kind) {
    switch (kind) {
    case lkRedLight: return {"LEDREDON", "LEDREDOFF"};
    case lkGreenLight: return {"LEDGREENON", "LEDGREENOFF"};
    case lkBlueLight: return {"LEDBLUEON", "LEDBLUEOFF"};
    case lkYellowLight: return {"LEDYELLOWON", "LEDYELLOWOFF"};
    case lkPurpleLight: return {"LEDPURPLEON", "LEDPURPLEOFF"};
    case lkBulb: return {"LEDBULBON", "LEDBULBOFF"};
    case lkCustom: break;
    }
    return {nullptr, nullptr};
}

QImage LoadLedBitmap(const char* name) {
    // The static initialiser registers the resources once, before the first lookup needs them.
    static const bool registered = (InitLedResources(), true);
    (void)registered;
    if (!name) return {};
    return QImage(QStringLiteral(":/leds/") + QString::fromLatin1(name), "BMP");
}

QPixmap TransparentByBottomLeft(const QImage& picture) {
    if (picture.isNull()) return {};
    // The loop below casts scan lines to QRgb, which needs 32 bits per pixel, and clearing needs
    // an alpha channel.
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == key) line[x] = 0;
    }
    return QPixmap::fromImage(image);
}

QPoint CentredPicturePosition(const QRect& client, const QSize& picture) {
    // A client 20 wide and a picture 10 wide give offset 5; a picture 30 wide gives -5, raised to
    // 0.
    return {client.left() + std::max(0, (client.width() - picture.width()) / 2),
            client.top() + std::max(0, (client.height() - picture.height()) / 2)};
}

} // namespace cport
