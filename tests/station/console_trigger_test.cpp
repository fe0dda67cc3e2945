#include <gtest/gtest.h>
#include <regex>

#include "station/ConsoleTrigger.h"

// A slot's console trigger: a matching line fires only when the slot is idle and, after a
// device, once the line was quiet for the time the check asks.
TEST(ConsoleTrigger, FiresOnlyWhenIdleAndQuietAfterTheLastDevice) {
    using V = TConsoleTrigger::TVerdict;
    TConsoleTrigger t;
    EXPECT_EQ(t.Line("anything", false), V::NoMatch) << "no pattern, no trigger";
    t.SetPattern("^U-Boot \\d+");
    const struct {
        const char* line;
        bool busy;
        V verdict;
    } idle[] = {{"U-Boot 2023.01", false, V::Fire},
                {"U-Boot 2023.01", true, V::Busy},
                {"  U-Boot 2023", false, V::NoMatch},
                {"Hit any key", false, V::NoMatch}};
    for (const auto& c : idle)
        EXPECT_EQ(t.Line(c.line, c.busy), c.verdict) << c.line;

    // A device done with: the finished board's output waits for quiet, which any data restarts.
    EXPECT_EQ(t.DeviceDone(2000), 2000);
    EXPECT_EQ(t.Line("U-Boot 2023.01", false), V::NotQuiet);
    EXPECT_EQ(t.Data(2000), 2000);
    t.Quiet();
    EXPECT_EQ(t.Data(2000), -1) << "armed: nothing waits";
    EXPECT_EQ(t.Line("U-Boot 2023.01", false), V::Fire);
    // Without a quiet time the next board may come at once.
    EXPECT_EQ(t.DeviceDone(0), 0);
    EXPECT_EQ(t.Line("U-Boot 2023.01", false), V::Fire);

    EXPECT_EQ(TConsoleTrigger::Ignored(V::Busy, "U-Boot 1"),
              "console line \"U-Boot 1\" during an exchange was ignored");

    // A pattern that is none is refused and the last one stays.
    EXPECT_THROW(t.SetPattern("(["), std::regex_error);
    EXPECT_EQ(t.Pattern(), "^U-Boot \\d+");
}
