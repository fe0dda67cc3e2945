// mac-station's device lines with labels: each line carries its label's result, and no line
// overtakes an earlier one still waiting for its label.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "station/DeviceLines.h"

namespace {

// What the lines wrote so far.
std::string Written(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += char(c);
    std::fseek(f, 0, SEEK_END);
    return text;
}

} // namespace

TEST(DeviceLines, EachLineWaitsForItsLabelAndKeepsTheDevicesOrder) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        TDeviceLines lines(f);
        lines.Done("{\"address\":\"A\"", true, "A");
        lines.Done("{\"address\":\"B\"", true, ""); // not sent: no label for it
        lines.Done("{\"address\":\"C\"", true, "C");
        EXPECT_EQ(Written(f), "") << "B waits behind A, whose label is still out";
        lines.Label("C", false, "the printer at p: Connection refused");
        EXPECT_EQ(Written(f), "");
        lines.Label("A", true, "");
        EXPECT_EQ(Written(f),
                  "{\"address\":\"A\",\"label\":\"printed\"}\n"
                  "{\"address\":\"B\",\"label\":null}\n"
                  "{\"address\":\"C\",\"label\":\"failed: the printer at p: Connection refused\"}\n");
        lines.Done("{\"address\":\"D\"", true, "D");
        lines.Label("X", true, ""); // a label printed again has no line
        lines.Flush("the station ended before the label's result");
        EXPECT_EQ(Written(f).substr(Written(f).rfind("{\"address\":\"D\"")),
                  "{\"address\":\"D\",\"label\":\"failed: the station ended before the label's result\"}\n");
    }
    std::fclose(f);
}

TEST(DeviceLines, WithoutLabelsALineGoesOutAtOnceAndSaysNothingOfThem) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        TDeviceLines lines(f);
        lines.Done("{\"address\":\"A\"", false, "");
        EXPECT_EQ(Written(f), "{\"address\":\"A\"}\n");
    }
    std::fclose(f);
}
