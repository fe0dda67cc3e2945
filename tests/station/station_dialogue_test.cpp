// mac-station with a device dialogue: boards whose console is a bootloader's, played by
// devsim --u-boot and by a real U-Boot under QEMU; its JSON lines, exit status and record.
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/JsonLine.h"
#include "support/QemuUBoot.h"
#include "support/StationProcess.h"
#include "support/UBootEnv.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// Runs the station program as a child process against simulated and emulated U-Boot boards and
// checks what it leaves behind: its JSON line, exit status, production record, mac.txt, and the
// board's own state. A rig holds one test's files and settings; the board is created before the
// station because the station needs its port path, given either through the stored port or with
// --port. The tests read the JSON line and wait for the exit before they judge the files, since
// both may still change while the station runs. Addresses count up from 001122AABBCC, so the first
// twelve characters of mac.txt show whether an address was spent or came back.
const std::string kFile = "001122AABBCC\r\nCONFIG=1\r\n";

// The record's detail column of each line.
std::vector<std::string> Details(const StationRig& rig) {
    // One entry per record line, with an empty string where a line has no eighth column, so that
    // an index here still matches the index in the record.
    std::vector<std::string> out;
    for (const auto& line : rig.Record())
        out.push_back(line.size() > 7 ? line[7] : "");
    return out;
}

} // namespace

// One board each: programmed and read back after its reset, or refused as the board says.
TEST(StationDialogue, UBootBoardsEndAsTheirConsoleSays) {
    // Every case starts from a fresh mac.txt at 001122AABBCC, so mac tells the address's fate:
    // 001122AABBCD when it was spent, 001122AABBCC when it went back. A refusal and a failure both
    // exit with 1; only outcome and step tell them apart.
    struct Case {
        const char* name;
        QStringList board;
        int exit;
        std::string outcome, step, verified; // "-": not in the line
        std::vector<std::string> events;
        std::string mac; // mac.txt's first address afterwards
    } cases[] = {
        {"a blank board is programmed, saved and verified",
         {},
         0,
         "sent",
         "-",
         "true",
         {"001122AABBCC reserved", "001122AABBCC sent", "001122AABBCC verified"},
         "001122AABBCD"},
        {"a board holding an address gives the reserved one back",
         {"--ethaddr", "02:00:00:00:00:07"},
         1,
         "already-set",
         "-",
         "-",
         {"001122AABBCC reserved", "001122AABBCC already-set"},
         "001122AABBCC"},
        {"a failed save burns the address",
         {"--save-fails"},
         1,
         "failed",
         "saveenv",
         "-",
         {"001122AABBCC reserved", "001122AABBCC failed"},
         "001122AABBCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig is made anew for each case, because a record or a moved mac.txt left by the case
        // before would change which address is reserved.
        StationRig rig(kFile);
        DevSimProcess board(DEVSIM_PATH, QStringList{"--u-boot", "--bootdelay", "1"} + c.board);
        // The port comes from the stored settings here, which is why the arguments below have no
        // --port.
        rig.StorePort(board.Path());
        StationProcess station(
            STATION_PATH, ArgList({"--trigger", "now", "--mac-file", rig.MacFile(), "--dialogue", "u-boot"}),
            rig.ConfigHome());
        const std::string json = station.WaitForLine(1, 30000);
        EXPECT_EQ(station.Exit(30000), c.exit) << station.Errors();
        EXPECT_EQ(cport::test::JsonField(json, "outcome"), c.outcome) << json;
        EXPECT_EQ(cport::test::JsonField(json, "address"), "001122AABBCC") << json;
        EXPECT_EQ(cport::test::JsonField(json, "step"), c.step) << json;
        EXPECT_EQ(cport::test::JsonField(json, "verified"), c.verified) << json;
        EXPECT_THAT(rig.Events(), ElementsAreArray(c.events));
        EXPECT_EQ(rig.Mac().substr(0, 12), c.mac);
        // Only a failure names a step, and the record's last line must name the same one as the
        // JSON line.
        if (c.step != "-") {
            EXPECT_THAT(Details(rig).back(), HasSubstr("step=" + c.step));
        }
        // Counted on the board's side: a refused board must see no save at all, and a save that
        // fails must not count as one.
        EXPECT_EQ(board.Count("saved"), c.outcome == "sent" ? 1 : 0);
    }
}

// Two slots, each running the dialogue with its own board: a line per board naming its slot
// and port last; the address a board holding one gave back goes to a board of the next run.
TEST(StationDialogue, TwoSlotsEachRunTheDialogueWithTheirBoard) {
    StationRig rig(kFile);
    std::map<std::string, std::vector<std::string>> given; // address -> its outcomes, over both runs
    // Starts new boards and a new station on the same rig, so the record and mac.txt carry over
    // from one call to the next. An ASSERT in here leaves only the lambda, not the test, so the
    // checks after a call still run.
    const auto run = [&](const std::vector<QStringList>& boards, int exit) {
        std::vector<std::unique_ptr<DevSimProcess>> devices;
        QStringList args = ArgList({"--trigger", "now", "--mac-file", rig.MacFile(), "--dialogue", "u-boot"});
        for (const QStringList& b : boards) {
            devices.push_back(std::make_unique<DevSimProcess>(
                DEVSIM_PATH, QStringList{"--u-boot", "--bootdelay", "1"} + b));
            // The order of the --port options numbers the slots: boards[0] is slot 1, boards[1] is
            // slot 2.
            args << "--port" << QString::fromStdString(devices.back()->Path());
        }
        StationProcess station(STATION_PATH, args, rig.ConfigHome());
        EXPECT_EQ(station.Exit(60000), exit) << station.Errors();
        ASSERT_EQ(station.Lines().size(), boards.size()) << station.Errors();
        for (const std::string& line : station.Lines()) {
            auto f = cport::test::JsonFields(line);
            // Lines may come in either order, depending on which board finishes first, so the port
            // in the line finds the board it speaks of.
            size_t slot = 0;
            while (slot < devices.size() && devices[slot]->Path() != f["port"])
                ++slot;
            // Without this stop, a port that matches no board would index past the end of devices
            // and boards below.
            ASSERT_LT(slot, devices.size()) << line;
            EXPECT_EQ(f["slot"], std::to_string(slot + 1)) << line;
            // The slot is a bare number and the port a quoted string, and nothing but the closing
            // brace may follow them.
            EXPECT_TRUE(line.ends_with(",\"slot\":" + f["slot"] + ",\"port\":\"" + f["port"] + "\"}"))
                << line;
            // A board started with extra options is the one that already holds an address; an
            // empty list means a blank board.
            const bool holds = !boards[slot].isEmpty();
            EXPECT_EQ(f["outcome"], holds ? "already-set" : "sent") << line;
            // A field missing from the line reads as an empty string from the map, unlike the "-"
            // that JsonField gives.
            EXPECT_EQ(f["verified"], holds ? "" : "true") << line;
            EXPECT_EQ(devices[slot]->Count("saved"), holds ? 0 : 1);
            given[f["address"]].push_back(f["outcome"]);
        }
    };
    // Two addresses are reserved, 001122AABBCC and 001122AABBCD; one is sent and the other
    // refused, and the one refusal makes the whole run exit with 1.
    run({{}, {"--ethaddr", "02:00:00:00:00:07"}}, 1);
    // mac.txt stays past both addresses although one of them was given back, whichever slot had
    // it.
    EXPECT_EQ(rig.Mac().substr(0, 12), "001122AABBCE");
    // Two blank boards need two addresses: the one given back and 001122AABBCE, so mac.txt moves
    // by one only, to 001122AABBCF.
    run({{}, {}}, 0);
    EXPECT_EQ(rig.Mac().substr(0, 12), "001122AABBCF");
    // The given-back address went out once more; no address was sent twice.
    ASSERT_EQ(given.size(), 3u);
    EXPECT_THAT(given["001122AABBCE"], ElementsAre("sent"));
    // Which of the first two addresses was given back depends on which slot reserved it, so the
    // loop looks for the one with two outcomes instead of naming it.
    int again = 0;
    for (const auto& [address, outcomes] : given)
        if (outcomes.size() > 1) {
            // The order matters: refused in the first run, sent in the second. The reverse would
            // mean an address already in a board was handed out again.
            EXPECT_THAT(outcomes, ElementsAre("already-set", "sent")) << address;
            ++again;
        } else {
            EXPECT_THAT(outcomes, ElementsAre("sent")) << address;
        }
    EXPECT_EQ(again, 1);
}

// A dialogue that lost its board after the address leaves the outcome unknown: burnt. When
// the board later says it holds that address, it is its own: confirmed, verified, labelled.
TEST(StationDialogue, TheBoardsOwnBurntAddressIsConfirmed) {
    StationRig rig(kFile);
    // The folder must exist before the second station starts, as a missing label folder is refused
    // at the start.
    std::filesystem::create_directories(rig.dir.File("labels"));
    // Saves the address, then waits for a line the board never prints.
    rig.dir.Write("lost.dlg", "abort \"\\x03\"\n"
                              "step prompt\nsend \"\\x03\\r\"\nwhen \"Hit any key\" send \"\\x03\"\n"
                              "expect \"^=> $\" 10s\n"
                              "step setenv\nline \"setenv ethaddr {mac-lower}\"\nexpect \"^=> $\"\n"
                              "step saveenv\nline \"saveenv\"\nexpect \"OK$\"\nexpect \"^=> $\"\n"
                              "step lost\nexpect \"never printed\" 300ms\n");
    // Lives outside the block below, so that the second station meets the same board with the
    // address still saved in it.
    DevSimProcess board(DEVSIM_PATH, {"--u-boot", "--bootdelay", "1"});
    rig.StorePort(board.Path());
    {
        // The block ends the first station before the second one opens the same port.
        StationProcess station(STATION_PATH,
                               ArgList({"--trigger", "now", "--mac-file", rig.MacFile(), "--dialogue",
                                        rig.dir.File("lost.dlg")}),
                               rig.ConfigHome());
        const std::string json = station.WaitForLine(1, 30000);
        EXPECT_EQ(station.Exit(30000), 1) << station.Errors();
        EXPECT_EQ(cport::test::JsonField(json, "outcome"), "failed") << json;
        EXPECT_EQ(cport::test::JsonField(json, "step"), "lost") << json;
        EXPECT_THAT(Details(rig).back(), HasSubstr("the outcome is unknown"));
    }
    // The stock dialogue this time. 001122AABBCC is burnt, so 001122AABBCD is reserved for the
    // board, which then reports that it already holds 001122AABBCC.
    StationProcess station(STATION_PATH,
                           ArgList({"--trigger", "now", "--mac-file", rig.MacFile(), "--dialogue", "u-boot",
                                    "--label", "png:" + rig.dir.File("labels")}),
                           rig.ConfigHome());
    const std::string json = station.WaitForLine(1, 30000);
    EXPECT_EQ(station.Exit(30000), 0) << station.Errors();
    EXPECT_EQ(cport::test::JsonField(json, "outcome"), "confirmed") << json;
    EXPECT_EQ(cport::test::JsonField(json, "address"), "001122AABBCC") << json;
    EXPECT_EQ(cport::test::JsonField(json, "verified"), "true") << json;
    EXPECT_EQ(cport::test::JsonField(json, "reported"), "001122AABBCC") << json;
    // The new reservation is given back, and the verification is written for the old address,
    // after its failed line.
    EXPECT_THAT(rig.Events(),
                ElementsAre("001122AABBCC reserved", "001122AABBCC failed", "001122AABBCD reserved",
                            "001122AABBCD given-back", "001122AABBCC verified"));
    EXPECT_EQ(rig.Mac().substr(0, 12), "001122AABBCD"); // the reservation went back
    EXPECT_EQ(board.Count("saved"), 1);                 // nothing stored the second time
    EXPECT_TRUE(std::filesystem::exists(rig.dir.File("labels/001122AABBCC.png"))) << station.Errors();
}

// A dialogue that reads nothing back: the steps after `stored` still run before the device is
// done with (its line, the count, the exit).
TEST(StationDialogue, StepsAfterTheStoreRunBeforeTheDeviceIsDone) {
    StationRig rig(kFile);
    // There is no step that reads the address back, so the outcome is a plain "sent" and the
    // record gets no verified line. The reset comes after the stored mark, and its prompt is
    // awaited with a limit of its own.
    rig.dir.Write("plain.dlg",
                  "step prompt\nsend \"\\x03\\r\"\nwhen \"Hit any key\" send \"\\x03\"\n"
                  "expect \"^=> $\" 10s\n"
                  "step save\nline \"setenv ethaddr {mac}\"\nexpect \"^=> $\"\nline \"saveenv\"\n"
                  "expect \"OK$\"\nstored\n"
                  "step reset\nline \"reset\"\nwhen \"Hit any key\" send \"\\x03\"\n"
                  "expect \"^=> $\" 20s\n");
    DevSimProcess board(DEVSIM_PATH, {"--u-boot", "--bootdelay", "1"});
    rig.StorePort(board.Path());
    StationProcess station(
        STATION_PATH,
        ArgList({"--trigger", "now", "--mac-file", rig.MacFile(), "--dialogue", rig.dir.File("plain.dlg")}),
        rig.ConfigHome());
    const std::string json = station.WaitForLine(1, 30000);
    EXPECT_EQ(station.Exit(30000), 0) << station.Errors();
    EXPECT_EQ(cport::test::JsonField(json, "outcome"), "sent") << json;
    EXPECT_THAT(station.Errors(), HasSubstr("Dialogue " + rig.dir.File("plain.dlg") + " done"));
    // The board saw the reset, which only the step after the stored mark sends.
    EXPECT_EQ(board.Count("reset"), 1);
    EXPECT_THAT(rig.Events(), ElementsAre("001122AABBCC reserved", "001122AABBCC sent"));
}

// A dialogue that cannot be used stops the start with its file and line; nothing is sent,
// nothing reserved.
TEST(StationDialogue, ABadDialogueStopsTheStartBeforeAnythingIsSent) {
    StationRig rig(kFile);
    // The line with {mac-upper} is the script's fourth, which is where the ":4:" expected below
    // comes from.
    rig.dir.Write("bad.dlg", "step prompt\nexpect \"=> \"\nstep set\nline \"setenv ethaddr {mac-upper}\"\n");
    DevSimProcess board(DEVSIM_PATH, {"--u-boot", "--bootdelay", "1"});
    rig.StorePort(board.Path());
    // The args are added to the common ones, and error is a part of what must appear on standard
    // error. The cases cover a script with a bad line, an unknown dialogue name, a timeout for a
    // misspelt step, a timeout without a dialogue, one with an empty step name, and one of zero.
    struct Case {
        QStringList args;
        std::string error;
    } cases[] = {
        {ArgList({"--dialogue", rig.dir.File("bad.dlg")}), rig.dir.File("bad.dlg") + ":4:"},
        {ArgList({"--dialogue", "no-such-dialogue"}), "no-such-dialogue: no such dialogue"},
        {ArgList({"--dialogue", "u-boot", "--step-timeout", "savenv=100"}), "has no step \"savenv\""},
        {ArgList({"--step-timeout", "100"}), "--step-timeout: only with --dialogue"},
        {ArgList({"--dialogue", "u-boot", "--step-timeout", "=100"}), "\"=100\" names no step"},
        {ArgList({"--dialogue", "u-boot", "--step-timeout", "saveenv=0"}), "--step-timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        StationProcess station(STATION_PATH,
                               ArgList({"--trigger", "now", "--mac-file", rig.MacFile()}) + c.args,
                               rig.ConfigHome());
        // Status 2 is a start that was refused, as opposed to 1 for a board that was not
        // programmed.
        EXPECT_EQ(station.Exit(), 2) << station.Errors();
        EXPECT_THAT(station.Errors(), HasSubstr(c.error));
        EXPECT_TRUE(station.Lines().empty());
    }
    // The board and the rig are shared by all the cases, so these checks after the loop cover
    // every one of the runs.
    EXPECT_EQ(board.Count("command"), 0);
    EXPECT_TRUE(rig.Events().empty());
    EXPECT_EQ(rig.Mac(), kFile);
}

// A real U-Boot: its failed save (this QEMU's flash) is reported failed and burnt, a save that
// works verified; its environment after the run says which happened.
TEST(StationDialogue, RealUBootBlankBoard) {
    StationRig rig(kFile);
    // The port path is there before the machine runs; nothing boots until Start is called.
    QemuUBoot board;
    rig.StorePort(board.Path());
    StationProcess station(STATION_PATH,
                           ArgList({"--trigger", "now", "--mac-file", rig.MacFile(), "--dialogue", "u-boot",
                                    "--step-timeout", "prompt=60000", "--step-timeout", "reset=60000"}),
                           rig.ConfigHome());
    // The station must have the port open before the board starts, or it could miss the boot
    // output and the moment to interrupt autoboot.
    ASSERT_TRUE(station.WaitForError(" open, ")) << station.Errors();
    board.Start();
    const std::string json = station.WaitForLine(1, 240000);
    const int exit = station.Exit(30000);
    // Reading the environment stops the machine, so it waits until the station has exited.
    const auto flash = ReadUBootEnv(board.StopAndReadEnvironment(kUBootEnvSize));
    EXPECT_EQ(rig.Mac().substr(0, 12), "001122AABBCD"); // spent either way: it reached the board
    if (cport::test::JsonField(json, "outcome") == "sent") {
        EXPECT_EQ(exit, 0) << station.Errors();
        EXPECT_EQ(cport::test::JsonField(json, "verified"), "true") << json;
        // Stops the test here, because the next line dereferences the environment.
        ASSERT_TRUE(flash);
        // The same address in U-Boot's own notation: 001122AABBCC becomes 00:11:22:aa:bb:cc.
        EXPECT_EQ(flash->at("ethaddr"), "00:11:22:aa:bb:cc");
    } else {
        EXPECT_EQ(exit, 1) << station.Errors();
        EXPECT_EQ(cport::test::JsonField(json, "outcome"), "failed") << json;
        EXPECT_EQ(cport::test::JsonField(json, "step"), "saveenv") << json;
        // After a failed save the flash may hold no readable environment at all, or one without an
        // address; both are accepted.
        EXPECT_TRUE(!flash || !flash->count("ethaddr"));
        EXPECT_THAT(rig.Events(), ElementsAre("001122AABBCC reserved", "001122AABBCC failed"));
        EXPECT_THAT(station.Errors(), HasSubstr("The address is not used again"));
    }
}

// A real U-Boot that boots with an address in its flash must be left as it is: the station reports
// already-set, and its reservation goes back.
TEST(StationDialogue, RealUBootHoldingAnAddressIsAlreadySet) {
    StationRig rig(kFile);
    // The boot delay of two seconds gives the station time to interrupt autoboot and reach the
    // prompt.
    QemuUBoot board(UBootEnvImage({{"ethaddr", "02:00:00:00:00:07"}, {"bootdelay", "2"}}));
    rig.StorePort(board.Path());
    StationProcess station(STATION_PATH,
                           ArgList({"--trigger", "now", "--mac-file", rig.MacFile(), "--dialogue", "u-boot",
                                    "--step-timeout", "prompt=60000"}),
                           rig.ConfigHome());
    ASSERT_TRUE(station.WaitForError(" open, ")) << station.Errors();
    board.Start();
    const std::string json = station.WaitForLine(1, 120000);
    EXPECT_EQ(station.Exit(30000), 1) << station.Errors();
    EXPECT_EQ(cport::test::JsonField(json, "outcome"), "already-set") << json;
    // Being refused is not a failed step, so the line names none.
    EXPECT_EQ(cport::test::JsonField(json, "step"), "-") << json;
    EXPECT_THAT(rig.Events(), ElementsAre("001122AABBCC reserved", "001122AABBCC already-set"));
    // The whole file is compared, not just the address: a reservation that went back leaves
    // mac.txt as it was.
    EXPECT_EQ(rig.Mac(), kFile);
    const auto flash = ReadUBootEnv(board.StopAndReadEnvironment(kUBootEnvSize));
    ASSERT_TRUE(flash);
    // Read from the flash after the run, this shows that the board kept its own address.
    EXPECT_EQ(flash->at("ethaddr"), "02:00:00:00:00:07");
}
