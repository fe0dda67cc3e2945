// mac-station --scan: each line on standard input is the board's scanned serial, bound to the
// address it gets in the record, the JSON line and lookups; a board back is refused, or with
// --rework same gets its own address again and never a second one.
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "station/StationRig.h"
#include "support/BarcodeReader.h"
#include "support/DevSimProcess.h"
#include "support/JsonLine.h"
#include "support/StationProcess.h"

using cport::test::JsonFields;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "001122000010" + kTail;
const QString kLength = QString::number(kFile.size());

// A station on one device, fed one line at a time: each line waits for the station's answer
// to it (a JSON line, or what it says on standard error).
struct ScanRun {
    ScanRun(StationRig& rig, DevSimProcess& device, const std::vector<std::string>& extra)
        : station(STATION_PATH, ArgList([&] {
                      std::vector<std::string> a = {"--port",    device.Path(), "--mac-file", rig.MacFile(),
                                                    "--trigger", "enter",       "--scan"};
                      a.insert(a.end(), extra.begin(), extra.end());
                      return a;
                  }()),
                  rig.ConfigHome()) {
        EXPECT_TRUE(station.WaitForError("open")) << station.Errors();
    }
    // A serial that programs: its JSON line's fields.
    std::map<std::string, std::string> Programs(const std::string& line) {
        station.Input(line + "\n");
        const std::string json = station.WaitForLine(++lines);
        EXPECT_NE(json, "") << line << station.Errors();
        return JsonFields(json);
    }
    // A line refused: what the station says.
    void Refused(const std::string& line, const std::string& said) {
        station.Input(line + "\n");
        EXPECT_TRUE(station.WaitForError(said)) << line << "\n" << station.Errors();
    }
    StationProcess station;
    int lines = 0;
};

std::string SerialOfReserved(const std::vector<std::string>& fields) {
    return fields[7];
}

} // namespace

// Serials scanned one after another: each board's address is bound to its serial in the JSON
// line and the record; an empty line, a serial with a space or too long, and a serial already
// bound program nothing (exit 1); find answers both ways.
TEST(StationSerial, ScannedSerialsAreBoundAndABoardBackIsRefused) {
    StationRig rig(kFile);
    DevSimProcess device(DEVSIM_PATH, {"--length", kLength, "--no-banner"});
    std::filesystem::create_directories(rig.dir.File("labels"));
    {
        ScanRun run(rig, device,
                    {"--label", "png:" + rig.dir.File("labels"), "--transcripts", rig.dir.File("labels")});
        auto first = run.Programs("SN-0815;A=1");
        EXPECT_EQ(first["address"], "001122000010");
        EXPECT_EQ(first["outcome"], "sent");
        EXPECT_EQ(first["serial"], "SN-0815;A=1");
        run.Refused("", "a serial is needed");
        run.Refused("SN 2", "character 3 is a space");
        run.Refused(std::string(65, 'S'), "at most 64");
        run.Refused("SN-0815;A=1", "rework refused, nothing sent"); // said after the binding
        EXPECT_THAT(run.station.Errors(),
                    HasSubstr("the serial SN-0815;A=1 is bound to 00:11:22:00:00:10 already"));
        auto second = run.Programs("SN-2\r");
        EXPECT_EQ(second["address"], "001122000011");
        EXPECT_EQ(second["serial"], "SN-2");
        run.station.CloseInput();
        EXPECT_EQ(run.station.Exit(), 1) << run.station.Errors();
    }
    EXPECT_THAT(device.Addresses(), ElementsAre("001122000010", "001122000011"));
    EXPECT_EQ(rig.Mac(), "001122000012" + kTail);
    EXPECT_THAT(DecodeCodes({rig.dir.File("labels/001122000010.png")}),
                ::testing::UnorderedElementsAre("CODE-128:001122000010", "QR-Code:001122000010 SN-0815;A=1"));
    // The transcript's name keeps the serial's letters, digits, '-', '_' and '.' alone.
    std::set<std::string> transcripts;
    for (const auto& entry : std::filesystem::directory_iterator(rig.dir.File("labels")))
        if (entry.path().extension() == ".log")
            transcripts.insert(entry.path().filename().string().substr(20));
    EXPECT_EQ(transcripts, (std::set<std::string>{"_001122000010_SN-0815A1.log", "_001122000011_SN-2.log"}));
    std::vector<std::string> reserved;
    for (const auto& f : rig.Record())
        if (f[4] == "reserved") reserved.push_back(f[3] + " " + SerialOfReserved(f));
    EXPECT_THAT(reserved, ElementsAre("001122000010 serial=SN-0815%3BA%3D1", "001122000011 serial=SN-2"));

    StationProcess bySerial(STATION_PATH, ArgList({"find", "SN-0815;A=1", "--mac-file", rig.MacFile()}),
                            rig.ConfigHome());
    EXPECT_EQ(bySerial.Exit(), 0) << bySerial.Errors();
    EXPECT_THAT(bySerial.Errors(), HasSubstr("the serial SN-0815;A=1 is bound to 00:11:22:00:00:10"));
    StationProcess byAddress(
        STATION_PATH, ArgList({"find", "00:11:22:00:00:11", "--mac-file", rig.MacFile()}), rig.ConfigHome());
    EXPECT_EQ(byAddress.Exit(), 0) << byAddress.Errors();
    EXPECT_THAT(byAddress.Errors(), HasSubstr("00:11:22:00:00:11 was given to the serial SN-2"));
    StationProcess nothing(STATION_PATH, ArgList({"find", "SN-3", "--mac-file", rig.MacFile()}),
                           rig.ConfigHome());
    EXPECT_EQ(nothing.Exit(), 1) << nothing.Errors();
}

// A board back for rework with --rework same gets its own address again, recorded as a rework;
// mac.txt stays where it is and the next new board gets the next address, never that one.
// A kill -9 while the rework waits for "R" burns nothing new: the address stays the board's.
TEST(StationSerial, ReworkSameSendsTheBoardItsOwnAddressAgainOnly) {
    StationRig rig(kFile);
    {
        DevSimProcess device(DEVSIM_PATH, {"--length", kLength, "--no-banner"});
        ScanRun run(rig, device, {});
        EXPECT_EQ(run.Programs("BOARD-1")["address"], "001122000010");
        run.station.CloseInput();
        EXPECT_EQ(run.station.Exit(), 0) << run.station.Errors();
    }
    {
        // The board is back, on a device that never answers: killed while it waits.
        DevSimProcess silent(DEVSIM_PATH, {"--length", kLength, "--no-banner", "--answer", "none"});
        ScanRun run(rig, silent, {"--rework", "same", "--timeout", "600000"});
        run.station.Input("BOARD-1\n");
        ASSERT_EQ(silent.WaitFor("answer none"), "answer none") << run.station.Errors();
        run.station.Signal(SIGKILL);
        run.station.Exit();
    }
    DevSimProcess device(DEVSIM_PATH, {"--length", kLength, "--no-banner"});
    {
        ScanRun run(rig, device, {"--rework", "same"});
        auto again = run.Programs("BOARD-1");
        EXPECT_EQ(again["address"], "001122000010");
        EXPECT_EQ(again["rework"], "same");
        auto next = run.Programs("BOARD-2");
        EXPECT_EQ(next["address"], "001122000011");
        run.station.CloseInput();
        EXPECT_EQ(run.station.Exit(), 0) << run.station.Errors();
    }
    EXPECT_THAT(device.Addresses(), ElementsAre("001122000010", "001122000011"));
    EXPECT_EQ(rig.Mac(), "001122000012" + kTail);
    std::vector<std::string> events;
    for (const auto& f : rig.Record())
        events.push_back(f[3] + " " + f[4] + (f[4] == "reserved" ? " " + f[7] : ""));
    EXPECT_THAT(events,
                ElementsAre("001122000010 reserved serial=BOARD-1", "001122000010 sent",
                            "001122000010 reserved slot=1;serial=BOARD-1;rework=same", "001122000010 failed",
                            "001122000010 reserved slot=1;serial=BOARD-1;rework=same", "001122000010 sent",
                            "001122000011 reserved slot=1;serial=BOARD-2", "001122000011 sent"));
}

// With several slots a line is "SLOT SERIAL"; a serial alone goes to the lowest ready slot; a
// slot without a serial programs nothing.
TEST(StationSerial, SeveralSlotsTakeSlotAndSerial) {
    StationRig rig(kFile);
    DevSimProcess one(DEVSIM_PATH, {"--length", kLength, "--no-banner"});
    DevSimProcess two(DEVSIM_PATH, {"--length", kLength, "--no-banner"});
    StationProcess station(STATION_PATH,
                           ArgList({"--port", one.Path(), "--port", two.Path(), "--mac-file", rig.MacFile(),
                                    "--trigger", "enter", "--scan"}),
                           rig.ConfigHome());
    ASSERT_TRUE(station.WaitForError("slot 2: port")) << station.Errors();
    station.Input("2 SN-B\n");
    ASSERT_NE(station.WaitForLine(1), "") << station.Errors();
    station.Input("2\n");
    EXPECT_TRUE(station.WaitForError("without a serial programs nothing")) << station.Errors();
    station.Input("SN-A\n");
    ASSERT_NE(station.WaitForLine(2), "") << station.Errors();
    station.CloseInput();
    EXPECT_EQ(station.Exit(), 1) << station.Errors();
    std::map<std::string, std::string> slotOf;
    for (const std::string& line : station.Lines()) {
        auto f = JsonFields(line);
        slotOf[f["serial"]] = f["slot"];
    }
    EXPECT_EQ(slotOf, (std::map<std::string, std::string>{{"SN-A", "1"}, {"SN-B", "2"}}));
    EXPECT_THAT(one.Addresses(), ElementsAre("001122000011"));
    EXPECT_THAT(two.Addresses(), ElementsAre("001122000010"));
}

// --serial-must-match: a board whose console reports another identity than its serial fails
// its check; the matching one passes. Both are kept in the JSON line.
TEST(StationSerial, SerialMustMatchFailsABoardThatReportsAnotherIdentity) {
    StationRig rig(kFile);
    DevSimProcess device(DEVSIM_PATH, {"--length", kLength, "--delay", "300", "--identity", "SN%n"});
    ScanRun run(rig, device, {"--identify", "Serial: (\\w+)", "--serial-must-match"});
    ASSERT_EQ(device.WaitFor("banner"), "banner");
    auto good = run.Programs("SN1");
    EXPECT_EQ(good["device"], "SN1");
    EXPECT_EQ(good["serial"], "SN1");
    EXPECT_EQ(good["verified"], "null") << run.station.Errors();
    ASSERT_EQ(device.WaitFor("banner", 2), "banner");
    auto wrong = run.Programs("SN7");
    EXPECT_EQ(wrong["device"], "SN2");
    EXPECT_EQ(wrong["verified"], "false");
    // Standard error is a stream of its own: its line may come after the JSON line.
    EXPECT_TRUE(run.station.WaitForError("the console reports the identity SN2, the scanned serial is SN7"))
        << run.station.Errors();
    run.station.CloseInput();
    EXPECT_EQ(run.station.Exit(), 1) << run.station.Errors();
}

// A board scanned while the one before still waits for "R" is not programmed, and the status
// says so.
TEST(StationSerial, ASerialDuringAnExchangeIsRefused) {
    StationRig rig(kFile);
    DevSimProcess device(DEVSIM_PATH, {"--length", kLength, "--no-banner", "--delay", "3000"});
    ScanRun run(rig, device, {"--timeout", "20000"});
    run.station.Input("SN-1\n");
    ASSERT_EQ(device.WaitFor("S"), "S");
    run.Refused("SN-2", "the serial SN-2 came during an exchange: refused, nothing sent");
    ASSERT_NE(run.station.WaitForLine(1), "") << run.station.Errors();
    run.station.CloseInput();
    EXPECT_EQ(run.station.Exit(), 1) << run.station.Errors();
    EXPECT_THAT(device.Addresses(), ElementsAre("001122000010"));
}

// The block used up: a board back for rework still gets its own address; a new board gets
// none ("Give me a MAC address", exit 3).
TEST(StationSerial, ABoardBackIsReworkedAfterTheBlockIsUsedUp) {
    StationRig rig(kFile);
    DevSimProcess device(DEVSIM_PATH, {"--length", kLength, "--no-banner"});
    {
        ScanRun run(rig, device, {"--last-address", "001122000010"});
        EXPECT_EQ(run.Programs("BOARD-1")["address"], "001122000010");
        run.station.CloseInput();
        EXPECT_EQ(run.station.Exit(), 0) << run.station.Errors();
    }
    ScanRun run(rig, device, {"--last-address", "001122000010", "--rework", "same"});
    auto again = run.Programs("BOARD-1");
    EXPECT_EQ(again["address"], "001122000010");
    EXPECT_EQ(again["rework"], "same");
    run.station.Input("BOARD-2\n");
    EXPECT_EQ(run.station.Exit(), 3) << run.station.Errors();
    EXPECT_THAT(run.station.Errors(), HasSubstr("Give me a MAC address"));
    EXPECT_THAT(device.Addresses(), ElementsAre("001122000010", "001122000010"));
}
