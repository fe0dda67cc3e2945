#pragma once
// The lamp pictures: the built-in designs by kind, kept as bitmap resources of the
// program, and how a picture is placed and drawn (transparent by its bottom-left pixel).
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>

namespace cport {

enum TLedKind { lkRedLight, lkGreenLight, lkBlueLight, lkYellowLight, lkPurpleLight, lkBulb, lkCustom };

struct LedResourceNames {
    const char* lit;
    const char* dark;
};

// Resource names of a built-in design; both null for lkCustom.
LedResourceNames LedResources(TLedKind kind);

// A bitmap resource by name ("LEDREDON" ...); a null image when there is none.
QImage LoadLedBitmap(const char* name);

// The picture with every pixel of its bottom-left pixel's colour made transparent.
// A null image gives a null pixmap.
QPixmap TransparentByBottomLeft(const QImage& picture);

// Top-left corner of a picture centred in `client`; a picture larger than the client
// starts at the client's top-left corner on that axis.
QPoint CentredPicturePosition(const QRect& client, const QSize& picture);

} // namespace cport
