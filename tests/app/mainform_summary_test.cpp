// Panel 1 shows every settings summary whole, whatever font the machine resolves: a cut
// summary can read as another valid setting ("256000" shown as "56000").
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include "app/MainForm.h"
#include "platform/Registry.h"
#include "port/SettingText.h"
#include "support/MacFolder.h"
#include "support/TempDir.h"

using namespace cport;

namespace {

// Every summary either handler can build: the line settings, then the flow control in the
// activation's wording or the menu's ("Xon /Xoff" for software flow control).
std::vector<std::string> EverySummary() {
    std::vector<std::string> all;
    const char* const flows[] = {"Hardware", "Software", "Xon /Xoff", "None", "Custom"};
    for (int rate = brCustom; rate <= br256000; ++rate)
        for (int bits = dbFive; bits <= dbEight; ++bits)
            for (int parity = prNone; parity <= prSpace; ++parity)
                for (int stop = sbOneStopBit; stop <= sbTwoStopBits; ++stop)
                    for (const char* flow : flows)
                        all.push_back(BaudRateText(TBaudRate(rate)) + ",  " + DataBitsText(TDataBits(bits)) +
                                      "-" + ParityText(TParityBits(parity)) + "-" +
                                      StopBitsText(TStopBits(stop)) + ", " + flow);
    return all;
}

TEST(MainFormSummary, EverySummaryFitsPanelOneInAnyFont) {
    TempDir settings;
    SetRegistryFolder(settings.Path());
    MacFolder macFolder;
    const std::vector<std::string> summaries = EverySummary();
    ASSERT_EQ(summaries.size(), 4800u);
    const QFont system = QApplication::font();
    QFont large = system;
    large.setPixelSize(19);
    QFont serif("Liberation Serif");
    serif.setPixelSize(15);
    QFont wideMono("Liberation Mono");
    wideMono.setPixelSize(14);
    int previousWidth = 0;
    for (const QFont& font : {system, large, serif, wideMono}) {
        SCOPED_TRACE(font.toString().toStdString());
        QApplication::setFont(font);
        TMainForm form; // never shown: nothing is opened
        QLabel* panel = form.StatusPanels[1];
        EXPECT_GE(panel->width(), 170);
        std::vector<std::string> cut;
        for (const std::string& summary : summaries) {
            panel->setText(QString::fromStdString(summary));
            if (panel->sizeHint().width() > panel->width()) cut.push_back(summary);
        }
        EXPECT_TRUE(cut.empty()) << cut.size() << " summaries do not fit " << panel->width()
                                 << " px, the first: " << cut.front();
        if (font == large) {
            EXPECT_GT(panel->width(), previousWidth); // sized from the font, not fixed
        }
        previousWidth = panel->width();
    }
    QApplication::setFont(system);
    SetRegistryFolder("");
}

} // namespace
