// What a slot panel shows and counts, from sequences of the slot's events: a device counts
// once, as programmed or as failed; a late answer after "No Serial response" programs it after
// all; a press that reached no device counts as neither.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/SlotState.h"

namespace {

// Feeds hand-made event sequences to TSlotState and checks the phase, the detail text and the two
// counters that result. The other helpers start from this one and add the fields their kind needs,
// so each event carries the address 001122AABBCC, which the panel shows as 00:11:22:AA:BB:CC. Each
// table row runs on a fresh state: one press, then its events in order. A last part, outside the
// table, refuses a press and then presses again on the same state.
TSlotEvent Make(TSlotEventKind kind, const std::string& text = "") {
    TSlotEvent e{};
    e.kind = kind;
    e.text = text;
    e.address = "001122AABBCC";
    return e;
}

TSlotEvent Ended(TOutcome outcome, const std::string& detail = "") {
    TSlotEvent e = Make(TSlotEventKind::ExchangeEnded);
    e.result.outcome = outcome;
    e.result.detail = detail;
    return e;
}

// A device name adds a second line to the detail, as "SN-1" does; an empty one leaves the address
// alone.
TSlotEvent Taken(const std::string& device) {
    TSlotEvent e = Make(TSlotEventKind::DeviceTaken);
    e.device = device;
    return e;
}

// The reported address ends in CD even for a verified check, so the Verified row passes only if
// the outcome decides, not a comparison of the addresses.
TSlotEvent Checked(TCheckOutcome outcome) {
    TSlotEvent e = Make(TSlotEventKind::Checked);
    e.check.address = "001122AABBCC";
    e.check.outcome = outcome;
    e.check.reported = "001122AABBCD";
    return e;
}

} // namespace

// A later verdict replaces the earlier one: sent and then a mismatch ends at 0 programmed and 1
// failed, not 1 and 1.
TEST(SlotState, EachDeviceCountsOnceWithWhatThePanelShows) {
    const struct {
        const char* name;
        std::vector<TSlotEvent> events;
        TSlotPhase phase;
        std::string detail;
        int programmed, failed;
    } cases[] = {
        {"sent, no check",
         {Ended(TOutcome::Sent), Taken("SN-1")},
         TSlotPhase::Pass,
         "00:11:22:AA:BB:CC\nSN-1",
         1,
         0},
        {"sent, then verified",
         {Ended(TOutcome::Sent), Checked(TCheckOutcome::Verified)},
         TSlotPhase::Pass,
         "00:11:22:AA:BB:CC",
         1,
         0},
        {"sent, then a mismatch",
         {Ended(TOutcome::Sent), Checked(TCheckOutcome::Mismatch)},
         TSlotPhase::Fail,
         "불일치: 장치가 보고한 주소 00:11:22:AA:BB:CD, 보낸 주소 00:11:22:AA:BB:CC",
         0,
         1},
        {"no answer",
         {Make(TSlotEventKind::ExchangeLog, "Error : No Serial response")},
         TSlotPhase::Fail,
         "No Serial response",
         0,
         1},
        {"no answer, then a late answer",
         {Make(TSlotEventKind::ExchangeLog, "Error : No Serial response"), Ended(TOutcome::Sent), Taken("")},
         TSlotPhase::Pass,
         "00:11:22:AA:BB:CC",
         1,
         0},
        {"no answer, a late answer, then a mismatch",
         {Make(TSlotEventKind::ExchangeLog, "Error : No Serial response"), Ended(TOutcome::Sent),
          Checked(TCheckOutcome::Mismatch)},
         TSlotPhase::Fail,
         "",
         0,
         1},
        {"an error, then its box",
         {Make(TSlotEventKind::ExchangeLog, "Error : disk full"),
          Make(TSlotEventKind::ErrorShown, "disk full")},
         TSlotPhase::Fail,
         "disk full",
         0,
         1},
        {"given back as the port closed",
         {Make(TSlotEventKind::PortClosed), Ended(TOutcome::GivenBack, "gone")},
         TSlotPhase::Fail,
         "",
         0,
         1},
        {"a note is no failure",
         {Make(TSlotEventKind::ExchangeLog, "Read mac.txt")},
         TSlotPhase::Programming,
         "",
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSlotState s;
        EXPECT_EQ(s.Phase(), TSlotPhase::Waiting);
        s.Pressed();
        for (const TSlotEvent& e : c.events)
            s.Event(e);
        EXPECT_EQ(s.Phase(), c.phase);
        // An empty detail in the table means the text is not checked for that row, not that it
        // must be blank.
        if (!c.detail.empty()) {
            EXPECT_EQ(s.Detail(), c.detail);
        }
        EXPECT_EQ(s.Programmed(), c.programmed);
        EXPECT_EQ(s.Failed(), c.failed);
    }

    // A press that reached no device shows why, counts nothing, and the next device starts afresh.
    TSlotState s;
    // There is no Pressed() before this: the panel says FAIL, yet the failed count stays at 0.
    s.Refused("The port is not open: connect it with 연결");
    EXPECT_EQ(s.Headline(), "FAIL");
    EXPECT_EQ(s.Failed(), 0);
    // The state is reused on purpose, to show that a new press clears the refusal's headline and
    // text.
    s.Pressed();
    EXPECT_EQ(s.Headline(), "RUNNING");
    EXPECT_EQ(s.Detail(), "");
}
