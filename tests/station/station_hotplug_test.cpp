// mac-station when its adapter goes away and comes back: a pty that hangs up, then a new pty behind the same
// link (gone while the adapter is). The station waits for the port (a trigger meanwhile sends nothing and is
// dropped) instead of ending, and goes on.
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "station/StationRig.h"
#include "support/HotPlug.h"
#include "support/StationProcess.h"

using cport::test::PluggedPty;
using ::testing::HasSubstr;

TEST(StationHotPlug, WaitsForTheLostPortAndProgramsTheNextDeviceOnIt) {
    const std::string file = "0011220000FF\r\nCONFIG=1\r\n";
    StationRig rig(file);
    const std::string link = rig.dir.File("usb-Adapter-if00-port0");
    PluggedPty line(link);
    StationProcess station(STATION_PATH,
                           {"--port", QString::fromStdString(link), "--mac-file",
                            QString::fromStdString(rig.MacFile()), "--trigger", "enter"},
                           rig.ConfigHome());
    ASSERT_TRUE(station.WaitForError(" open, ")) << station.Errors();

    line.Unplug(); // hung up, and the node and its link are gone
    ASSERT_TRUE(station.WaitForError("went away; waiting for it to come back")) << station.Errors();
    // A press while the port is away sends nothing, says so, and is not kept for the port's return:
    // the device it was meant for may be gone by then (three presses, three addresses into one).
    station.Input("\n\n");
    ASSERT_TRUE(station.WaitForError("is away: ")) << station.Errors();
    line.Plug();
    ASSERT_TRUE(station.WaitForError(link + " back, reconnected")) << station.Errors();
    EXPECT_EQ(line->Receive(1, std::chrono::milliseconds(500)), "") << "no press was kept";

    station.Input("\n");
    EXPECT_EQ(line->Receive(1), "S");
    line->Send("R");
    EXPECT_EQ(line->Receive(file.size()), file);
    EXPECT_THAT(station.WaitForLine(1), HasSubstr("\"address\":\"0011220000FF\",\"outcome\":\"sent\""));
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 0) << station.Errors();
    EXPECT_EQ(station.Lines().size(), 1u);
}
