// mac-station with --retries: a board that does not answer is tried again on the same address,
// each try its own hand-out in the record, and no other slot gets that address meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/JsonLine.h"
#include "support/PtyPair.h"
#include "support/StationProcess.h"

using cport::test::JsonFields;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "001122000010" + kTail;
const QString kLength = QString::number(kFile.size());

} // namespace

// A board that leaves its first "S" unanswered gets its address at the second try; one that never
// answers is tried 1 + N times and its address goes back. Without --retries nothing changes.
TEST(StationRetries, ANoAnswerIsTriedAgainOnTheSameAddress) {
    struct Case {
        const char* drop;
        const char* retries;
        const char* outcome;
        const char* tries; // in the JSON line; null: not there
        std::vector<std::string> record;
        std::vector<std::string> received;
        std::string mac; // the address mac.txt holds afterwards
    } cases[] = {
        {"1",
         "2",
         "sent",
         "2",
         {"001122000010 reserved ", "001122000010 no-answer no answer within 1000 ms;try=1",
          "001122000010 reserved try=2", "001122000010 sent "},
         {"001122000010"},
         "001122000011"},
        {"5",
         "2",
         "no-answer",
         "3",
         {"001122000010 reserved ", "001122000010 no-answer no answer within 1000 ms;try=1",
          "001122000010 reserved try=2", "001122000010 no-answer no answer within 1000 ms;try=2",
          "001122000010 reserved try=3", "001122000010 no-answer no answer within 1000 ms;try=3"},
         {},
         "001122000010"},
        {"1",
         "0",
         "no-answer",
         nullptr,
         {"001122000010 reserved ", "001122000010 no-answer no answer within 1000 ms"},
         {},
         "001122000010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("drop ") + c.drop + ", retries " + c.retries);
        StationRig rig(kFile);
        DevSimProcess device(DEVSIM_PATH, {"--length", kLength, "--no-banner", "--drop", c.drop});
        StationProcess station(STATION_PATH,
                               ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                        "now", "--timeout", "1000", "--retries", c.retries}),
                               rig.ConfigHome());
        const int status = station.Exit();
        EXPECT_EQ(status, std::string(c.outcome) == "sent" ? 0 : 1) << station.Errors();
        ASSERT_EQ(station.Lines().size(), 1u) << station.Errors();
        const auto json = JsonFields(station.Lines()[0]);
        EXPECT_EQ(json.at("outcome"), c.outcome);
        if (c.tries)
            EXPECT_EQ(json.at("tries"), c.tries);
        else
            EXPECT_EQ(json.count("tries"), 0u);
        EXPECT_EQ(rig.Lines(), c.record);
        if (!c.received.empty()) device.WaitFor("address ");
        EXPECT_EQ(device.Addresses(), c.received);
        EXPECT_EQ(rig.Mac(), c.mac + kTail);
    }
}

// Two slots on one mac.txt: while one slot tries its silent board again, the other slot's board
// gets the next address, never the one held; once the tries are over that one is given back and
// goes to the next board.
TEST(StationRetries, AnAddressBetweenTriesIsNoOtherSlots) {
    StationRig rig(kFile);
    DevSimProcess answering(DEVSIM_PATH, {"--length", kLength, "--no-banner"});
    DevSimProcess silent(DEVSIM_PATH, {"--length", kLength, "--no-banner", "--answer", "none"});
    StationProcess station(
        STATION_PATH,
        ArgList({"--port", answering.Path(), "--port", silent.Path(), "--mac-file", rig.MacFile(),
                 "--trigger", "enter", "--timeout", "1000", "--retries", "3"}),
        rig.ConfigHome());
    station.Input("2\n");
    ASSERT_TRUE(station.WaitForError("Try 2 of 4")) << station.Errors();
    station.Input("1\n");
    ASSERT_THAT(station.WaitForLine(1), HasSubstr("\"address\":\"001122000011\",\"outcome\":\"sent\""));
    ASSERT_THAT(station.WaitForLine(2), HasSubstr("\"address\":\"001122000010\",\"outcome\":\"no-answer\""));
    EXPECT_THAT(station.Lines()[1], HasSubstr("\"tries\":4"));
    station.Input("1\n");
    ASSERT_THAT(station.WaitForLine(3), HasSubstr("\"address\":\"001122000010\",\"outcome\":\"sent\""));
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 1) << station.Errors();
    answering.WaitFor("address ", 2);
    EXPECT_THAT(answering.Addresses(), ElementsAre("001122000011", "001122000010"));
    std::vector<std::string> tries;
    for (const auto& f : rig.Record())
        if (f[3] == "001122000010" && f[4] != "sent") tries.push_back(f[4] + " " + f[7]);
    EXPECT_THAT(tries, ElementsAre("reserved slot=2", "no-answer no answer within 1000 ms;try=1",
                                   "reserved slot=2;try=2", "no-answer no answer within 1000 ms;try=2",
                                   "reserved slot=2;try=3", "no-answer no answer within 1000 ms;try=3",
                                   "reserved slot=2;try=4", "no-answer no answer within 1000 ms;try=4",
                                   "reserved slot=1;again=given-back"));
    EXPECT_EQ(rig.Mac(), "001122000012" + kTail);
}

// A board that answers late: its "R" comes after the second "S" went out. The data goes out once,
// for the same address, and nothing follows a second late "R".
TEST(StationRetries, ALateAnswerSendsTheDataOnce) {
    StationRig rig(kFile);
    cport::test::PtyPair device;
    StationProcess station(STATION_PATH,
                           ArgList({"--port", device.Path(), "--mac-file", rig.MacFile(), "--trigger",
                                    "enter", "--timeout", "1000", "--retries", "1"}),
                           rig.ConfigHome());
    ASSERT_TRUE(station.WaitForError("open, ")) << station.Errors();
    station.Input("\n");
    ASSERT_EQ(device.Receive(1), "S");
    ASSERT_EQ(device.Receive(1), "S") << "the second try";
    device.Send("R");
    EXPECT_EQ(device.Receive(kFile.size()), kFile);
    ASSERT_THAT(station.WaitForLine(1), HasSubstr("\"outcome\":\"sent\""));
    EXPECT_THAT(station.Lines()[0], HasSubstr("\"tries\":2"));
    device.Send("R");
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_EQ(device.Discard(), 0u) << "nothing more went out";
    EXPECT_EQ(rig.Mac(), "001122000011" + kTail);
    EXPECT_THAT(rig.Lines(),
                ElementsAre("001122000010 reserved ", "001122000010 no-answer no answer within 1000 ms;try=1",
                            "001122000010 reserved try=2", "001122000010 sent "));
}
