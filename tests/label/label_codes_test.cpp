// Labels as pictures: every PNG and PDF label, read back by an independent reader
// (zbarimg; PDFs rasterised by pdftoppm), holds the address in both codes; the layout's
// settings and its limits.
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

#include "label/ELabel.h"
#include "label/LabelOptions.h"
#include "label/LabelPlan.h"
#include "label/Zpl.h"
#include "label/qt/LabelFileOutput.h"
#include "support/BarcodeReader.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

namespace {

// Leading zeros, FF, no digit pairs (the widest Code 128), digit runs, and random ones.
std::vector<std::string> Addresses() {
    std::vector<std::string> list = {"000000000000", "000000000001", "001122AABBCD", "FFFFFFFFFFFF",
                                     "FF0000000000", "00FF00FF00FF", "ABCDEFABCDEF", "0A0B0C0D0E0F",
                                     "A0A0A0A0A0A0", "123456789012", "00000000FFFF", "F0F0F0F0F0F0"};
    // The fixed seed yields the same six addresses on each call and in each run, so a label that
    // fails to read back can be reproduced.
    std::mt19937_64 random(23);
    for (int i = 0; i < 6; ++i) {
        char buf[16];
        // The mask keeps 48 bits, which is twelve hex digits; %012 pads small values with zeros,
        // and digits plus terminator fit the 16 bytes.
        std::snprintf(buf, sizeof buf, "%012llX", (unsigned long long)(random() & 0xFFFFFFFFFFFFull));
        list.push_back(buf);
    }
    return list;
}

// Gives two entries per address in the reader's "TYPE:text" form. The text is the bare digits,
// without the separators printed for people.
std::vector<std::string> Expected(const std::vector<std::string>& addresses) {
    std::vector<std::string> codes;
    for (const std::string& a : addresses) {
        codes.push_back("CODE-128:" + a);
        codes.push_back("QR-Code:" + a);
    }
    return codes;
}

// The fields go in by position: digits, identity, station, date. An empty identity is allowed and
// drops its line from the label.
TLabelContent Content(const std::string& digits, const std::string& identity = "SN 4711-0815") {
    return {digits, identity, "line3:ttyUSB0", "2026-12-15"};
}

} // namespace

TEST(LabelCodes, EveryPngLabelReadsBackAsItsAddressInBothCodes) {
    TempDir dir;
    const std::vector<std::string> addresses = Addresses();
    std::vector<std::string> files;
    for (int dpi : {203, 300}) {
        TLabelLayout layout;
        layout.dpi = dpi;
        // The same addresses are printed at both resolutions, so each resolution gets a folder of
        // its own.
        std::filesystem::create_directories(dir.File(std::to_string(dpi)));
        TLabelFileOutput out(layout, dir.File(std::to_string(dpi)), TLabelFileOutput::Png);
        for (const std::string& a : addresses)
            files.push_back(out.Print(Content(a)));
        // The picture is the label's size at the printer's resolution.
        const QImage image(QString::fromStdString(files.back()));
        EXPECT_EQ(image.width(), layout.Dots(50));
        EXPECT_EQ(image.height(), layout.Dots(25));
        // PNG stores resolution in dots per metre, and an inch is 0.0254 m: 203 dpi gives 7992 and
        // 300 dpi gives 11811 after rounding.
        EXPECT_EQ(image.dotsPerMeterX(), int(dpi / 0.0254 + 0.5));
    }
    std::vector<std::string> expected = Expected(addresses);
    // The copy is needed because inserting a vector's own range into itself is undefined: growing
    // it may invalidate the source iterators.
    const std::vector<std::string> once = expected;
    expected.insert(expected.end(), once.begin(), once.end());
    // The match ignores order but counts duplicates. Each code must turn up exactly twice, once
    // per resolution, so a missing, extra or misread one fails.
    EXPECT_THAT(DecodeCodes(files), UnorderedElementsAreArray(expected));
}

TEST(LabelCodes, EveryPdfLabelReadsBackAsItsAddressInBothCodesAndText) {
    TempDir dir;
    const std::vector<std::string> addresses = Addresses();
    TLabelFileOutput out(TLabelLayout{}, dir.Path(), TLabelFileOutput::Pdf);
    std::vector<std::string> pictures;
    for (const std::string& a : addresses) {
        const std::string pdf = out.Print(Content(a));
        EXPECT_EQ(pdf, dir.File(a + ".pdf"));
        pictures.push_back(RasterisePdf(pdf, dir.File(a), 300));
    }
    EXPECT_THAT(DecodeCodes(pictures), UnorderedElementsAreArray(Expected(addresses)));
    // The texts are text in the PDF: the address as people read it, identity, station, date.
    const std::string text = PdfText(dir.File("001122AABBCD.pdf"));
    for (const char* line : {"00:11:22:AA:BB:CD", "ID SN 4711-0815", "line3:ttyUSB0", "2026-12-15"})
        EXPECT_THAT(text, HasSubstr(line));
}

// A board of several addresses: the label shows the first, in both codes and as text, and the count.
TEST(LabelCodes, ABoardsLabelShowsItsFirstAddressAndTheCount) {
    TempDir dir;
    TLabelFileOutput out(TLabelLayout{}, dir.Path(), TLabelFileOutput::Pdf);
    TLabelContent content = Content("001122AABBCD");
    content.addresses = 3;
    const std::string pdf = out.Print(content);
    EXPECT_THAT(PdfText(pdf), HasSubstr("00:11:22:AA:BB:CD"));
    EXPECT_THAT(PdfText(pdf), HasSubstr("3 addresses"));
    EXPECT_THAT(DecodeCodes({RasterisePdf(pdf, dir.File("board"), 300)}),
                UnorderedElementsAreArray(Expected({"001122AABBCD"})));
    EXPECT_THAT(PdfText(out.Print(Content("001122AABBD0"))), ::testing::Not(HasSubstr("addresses")));
}

// A reprint replaces the file whole; the layout's texts are settings.
TEST(LabelCodes, SettingsChangeTheTextsAndAReprintReplacesTheFile) {
    TempDir dir;
    TLabelOptions options;
    // The blank at the end of "id-prefix=S/N " belongs to the value; the text "S/N second" below
    // depends on it.
    for (const char* s : {"separator=-", "id-prefix=S/N ", "station-prefix=at ", "size=60x30", "dpi=300"})
        SetLabelSetting(options.layout, s);
    TLabelFileOutput out(options.layout, dir.Path(), TLabelFileOutput::Pdf);
    out.Print(Content("00FF00FF00FF", "first"));
    // The file is named after the address, so a second label for the same address lands on the
    // first one's path.
    out.Print(Content("00FF00FF00FF", "second"));
    const std::string text = PdfText(dir.File("00FF00FF00FF.pdf"));
    EXPECT_THAT(text, HasSubstr("00-FF-00-FF-00-FF"));
    EXPECT_THAT(text, HasSubstr("S/N second"));
    EXPECT_THAT(text, HasSubstr("at line3:ttyUSB0"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("first")));
    // The new separator changes the readable text alone; both codes must still hold the digits
    // without it.
    EXPECT_THAT(DecodeCodes({RasterisePdf(dir.File("00FF00FF00FF.pdf"), dir.File("p"), 300)}),
                UnorderedElementsAreArray(Expected({"00FF00FF00FF"})));
    // Without an identity the line is left out.
    out.Print(Content("00FF00FF00FF", ""));
    // Looking for the prefix, not the identity, shows that the whole line is gone and no bare
    // "S/N" stays behind.
    EXPECT_THAT(PdfText(dir.File("00FF00FF00FF.pdf")), ::testing::Not(HasSubstr("S/N")));
}

TEST(LabelLayout, SettingsReadBackAndBadOnesAreNamed) {
    TLabelLayout layout;
    SetLabelSetting(layout, "size=62x29");
    SetLabelSetting(layout, "bar-module=3");
    SetLabelSetting(layout, "date-format=%d.%m.%Y");
    const std::vector<std::string> settings = LabelSettings(layout);
    EXPECT_THAT(settings, ::testing::Contains("size=62x29"));
    EXPECT_THAT(settings, ::testing::Contains("bar-module=3"));
    EXPECT_THAT(settings, ::testing::Contains("date-format=%d.%m.%Y"));
    // Round trip: the listed settings, applied to a fresh layout, must produce the same list in
    // the same order, so the list can be stored and loaded again.
    TLabelLayout again;
    for (const std::string& s : settings)
        SetLabelSetting(again, s);
    EXPECT_EQ(LabelSettings(again), settings);

    struct Bad {
        const char* setting;
        const char* says;
    };
    // Each case breaks a different rule: missing height, width below 10, not a number, module
    // below 1, unknown key, no equals sign.
    for (const Bad& bad : {Bad{"size=50", "WIDTHxHEIGHT"}, Bad{"size=5x25", "10 to 300"},
                           Bad{"dpi=abc", "dpi"}, Bad{"bar-module=0", "1 to 20"},
                           Bad{"colour=red", "unknown label setting"}, Bad{"margin", "KEY=VALUE"}}) {
        TLabelLayout l;
        try {
            SetLabelSetting(l, bad.setting);
            // Reached when the bad setting raised nothing. ADD_FAILURE records the failure and
            // lets the loop go on to the remaining cases.
            ADD_FAILURE() << bad.setting << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(bad.says)) << bad.setting;
        }
    }
}

// Every module is a whole number of dots, and a label too small for its codes says what
// to change instead of printing codes no reader could take.
TEST(LabelLayout, ModulesAreWholeDotsAndTooSmallALabelIsRefused) {
    TLabelLayout layout;
    // Code 128 packs digit pairs into one symbol but letters singly, so twelve letters need the
    // most: start, 12 data and check symbols of 11 modules plus a stop of 13, 167 in all.
    const TLabelPlan plan = PlanLabel(layout, Content("ABCDEFABCDEF"));
    EXPECT_EQ(plan.bar.module, 2);
    EXPECT_EQ(plan.qr.module, 3);
    EXPECT_EQ(plan.qr.modules.width, 21); // the smallest QR code holds twelve characters
    // The quiet zone, counted in modules, must fit on the label on both sides of the bars, or a
    // reader may not find where the code starts and ends.
    EXPECT_GE(plan.bar.x, kCode128Quiet * plan.bar.module);
    EXPECT_LE(plan.bar.x + plan.bar.Width() + kCode128Quiet * plan.bar.module, plan.width);
    EXPECT_LE(plan.bar.y + plan.bar.height, plan.height);
    EXPECT_NO_THROW(CheckLabelLayout(layout));

    TLabelLayout narrow;
    // At about 8 dots per mm, 40 mm is some 320 dots, while 167 modules of 2 dots take 334 even
    // before the quiet zones.
    SetLabelSetting(narrow, "size=40x25");
    try {
        CheckLabelLayout(narrow);
        ADD_FAILURE() << "a 40 mm label took the widest Code 128";
    } catch (const ELabel& e) {
        // The message must name the setting that helps, since a smaller module narrows the code.
        EXPECT_THAT(e.what(), HasSubstr("bar-module"));
    }
    TLabelLayout low;
    // The width stays at 50 mm, where the bars fit, so here the height of 15 mm is what fails.
    SetLabelSetting(low, "size=50x15");
    EXPECT_THROW(CheckLabelLayout(low), ELabel);

    // Eleven digits, a letter beyond F, and nothing at all: the input must hold exactly twelve hex
    // digits.
    for (const char* bad : {"00112233445", "0011223344GG", ""})
        EXPECT_THROW(LabelDigits(bad), ELabel) << bad;
    // Separators are dropped and letters raised to upper case, giving the form that the codes and
    // file names use.
    EXPECT_EQ(LabelDigits("00:11:22:aa:bb:cd"), "001122AABBCD");
}

// A board's scanned serial is a line of its own and in the QR code after the digits; serials
// up to the longest allowed fit the default label, and one the console reported as the
// identity is said once. ZPL carries the printer's command characters escaped.
TEST(LabelCodes, AScannedSerialIsTextAndInTheQrCode) {
    TempDir dir;
    TLabelFileOutput out(TLabelLayout{}, dir.Path(), TLabelFileOutput::Pdf);
    const std::string longest = "SN-" + std::string(61, '7');
    for (const std::string& serial : {std::string("BRD-0042"), longest}) {
        TLabelContent content = Content("001122AABBCD", serial);
        content.serial = serial;
        const std::string pdf = out.Print(content);
        EXPECT_THAT(DecodeCodes({RasterisePdf(pdf, dir.File("p"), 300)}),
                    UnorderedElementsAreArray(
                        std::vector<std::string>{"CODE-128:001122AABBCD", "QR-Code:001122AABBCD " + serial}));
        const std::string text = PdfText(pdf);
        EXPECT_THAT(text, HasSubstr("SN " + serial.substr(0, 8)));
        EXPECT_THAT(text, ::testing::Not(HasSubstr("ID "))) << "the identity is the serial";
    }
    TLabelContent odd = Content("001122AABBCD", "");
    odd.serial = "A^B~C_D";
    const std::string zpl = LabelZpl(PlanLabel(TLabelLayout{}, odd));
    EXPECT_THAT(zpl, HasSubstr("^FH_^FDMA,001122AABBCD A_5EB_7EC_5FD^FS"));
    EXPECT_THAT(zpl, HasSubstr("^FDSN A_5EB_7EC_5FD^FS"));
}
