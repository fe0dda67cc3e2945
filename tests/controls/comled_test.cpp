#include "controls/LedGlyphs.h"

#include <gtest/gtest.h>
#include <set>

using namespace cport;

namespace {

const QRgb kOlive = qRgb(128, 128, 0);
const QRgb kPurple = qRgb(128, 0, 128);

QImage Builtin(TLedKind kind, bool lit) {
    const LedResourceNames names = LedResources(kind);
    return LoadLedBitmap(lit ? names.lit : names.dark);
}

TEST(LedPictures, BuiltInDesignsAreSmallSixteenColourLampsOnTheirBackground) {
    const struct {
        TLedKind kind;
        QRgb background;
    } designs[] = {{lkRedLight, kOlive},     {lkGreenLight, kOlive},  {lkBlueLight, kOlive},
                   {lkYellowLight, kPurple}, {lkPurpleLight, kOlive}, {lkBulb, kOlive}};
    auto lightness = [](const QImage& image, QRgb background) {
        long sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background) sum += qGray(image.pixel(x, y));
        return sum;
    };
    for (const auto& d : designs) {
        SCOPED_TRACE(d.kind);
        const QImage lit = Builtin(d.kind, true), dark = Builtin(d.kind, false);
        for (const QImage& image : {lit, dark}) {
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(15, 15));
            std::set<QRgb> colours;
            for (int y = 0; y < 15; ++y)
                for (int x = 0; x < 15; ++x)
                    colours.insert(image.pixel(x, y));
            EXPECT_LE(colours.size(), 16u);
            EXPECT_EQ(image.pixel(0, 14), d.background);
            EXPECT_NE(image.pixel(7, 7), d.background) << "the lamp itself would be transparent";
        }
        EXPECT_GT(lightness(lit, d.background), lightness(dark, d.background));
    }
    EXPECT_TRUE(LoadLedBitmap("LEDNOSUCH").isNull());
    EXPECT_TRUE(LoadLedBitmap(nullptr).isNull());
}

} // namespace
