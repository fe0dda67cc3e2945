// mac-station on a ledger checking each device against its console: simulated devices that
// store what they got, a wrong address, or say nothing, all with one identity (a reworked
// board). The JSON lines, the record and the ledger agree; the wrong address is spent in
// the ledger and skipped; `ledger find` answers by identity; a label is printed again only
// for what the ledger shows as sent or verified.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LedgerDatabase.h"
#include "ledger/Ledger.h"
#include "ledger/LedgerAddress.h"
#include "station/StationRig.h"
#include "support/DevSimProcess.h"
#include "support/JsonLine.h"
#include "support/StationProcess.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Both tests give the ledger kBase to kBase + 99, so the last address of the range is
// 001122000063.
constexpr uint64_t kBase = 0x001122000000ull;
const std::string kTail = "\r\nCONFIG=1\r\n";
// 0011220000FF is kBase + 255, past the end of the range, so an address taken from the file
// instead of the ledger would show up in the expectations. The file has 24 bytes: 12 digits and 12
// of tail.
const std::string kFile = "0011220000FF" + kTail;

// "address verified reported device" of a JSON line.
std::string Summary(const std::string& json) {
    using cport::test::JsonField;
    return JsonField(json, "address") + " " + JsonField(json, "verified") + " " +
           JsonField(json, "reported") + " " + JsonField(json, "device");
}

// The same of the ledger's row for the address.
std::string LedgerSummary(TLedger& ledger, uint64_t address) {
    TFindResult f = ledger.Find(address);
    // An address without a row becomes text instead of a failed dereference, so a missing row
    // shows up in the comparison with the other rows.
    if (!f.row) return MacAddressDigits(address) + " not handed out";
    const TLedgerRow& r = *f.row;
    // "-" is a row that had no check of its own. A mismatch and an unverified row both become
    // "false", as in the JSON; only the reported part tells them apart, an address for the first
    // and "null" for the second.
    const std::string verified = r.checked == "verified" ? "true" : r.checked.empty() ? "-" : "false";
    return MacAddressDigits(address) + " " + verified + " " + (r.reported.empty() ? "null" : r.reported) +
           " " + r.device;
}

// mac-station run to its end with `args`: its exit status, standard output and error.
struct TRun {
    int status;
    std::vector<std::string> out;
    std::string err;
};
TRun RunStation(const StationRig& rig, const QStringList& args) {
    StationProcess p(MAC_STATION_PATH, args, rig.ConfigHome());
    // The exit status is taken first, so the output and errors read after it are those of a
    // finished process.
    int status = p.Exit();
    return {status, p.Lines(), p.Errors()};
}

} // namespace

// One station run programs four devices; what it left behind is then read back in turn from its
// JSON lines, the rig's record, the ledger's rows and the ledger commands. The later parts depend
// on the rows of that run, so a change to the device sequence changes the numbers down to the
// label cases.
TEST(LedgerVerify, RecordJsonAndLedgerAgreeAndTheLedgerAnswersByIdentity) {
    const std::string conninfo = NewLedgerDatabase(kBase, kBase + 99);
    StationRig rig(kFile);
    // The letters of gwsg go with the four outcomes expected below: verified, mismatch, no answer,
    // verified. --length is the size of the whole file, because the ledger's address takes the
    // place of 12 digits with 12 others.
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "4", "--delay", "300", "--length",
                                       QString::number(kFile.size()), "--report", "lower", "--identity",
                                       "BOARD7", "--behaviour", "gwsg", "--between", "1800"});
    {
        // The group in each pattern is what gets compared or stored: the reported address and the
        // identity. With a lease of 1 an address is reserved only when its device's turn comes, so
        // 001122000002 is still free of any reservation when the second device reports it.
        StationProcess station(MAC_STATION_PATH, ArgList({"--port",           devsim.Path(),
                                                          "--mac-file",       rig.MacFile(),
                                                          "--trigger",        "enter",
                                                          "--verify",         R"(ethaddr=(\S+))",
                                                          "--identify",       R"(Serial: (\w+))",
                                                          "--verify-timeout", "1500",
                                                          "--ledger",         conninfo,
                                                          "--range",          "line",
                                                          "--station",        "bench1",
                                                          "--lease",          "1"}),
                               rig.ConfigHome());
        ASSERT_TRUE(station.WaitForError("open")) << station.Errors();
        ASSERT_EQ(devsim.WaitFor("banner"), "banner");
        for (int device = 1; device <= 4; ++device) {
            station.Input("\n");
            ASSERT_NE(station.WaitForLine(device), "") << device << station.Errors();
            if (device < 4) {
                // Each device accounts for two banners, so the next one's first is number 2 *
                // device + 1: the 3rd after device 1, the 5th after device 2, the 7th after device
                // 3. Pressing earlier could reach the device that is just done. After the fourth
                // there is no next one to wait for.
                ASSERT_EQ(devsim.WaitFor("banner", 2 * device + 1), "banner");
            }
        }
        station.CloseInput();
        // Two of the four devices did not verify, and the run ends with status 1 although it went
        // through all of them.
        EXPECT_EQ(station.Exit(), 1) << station.Errors();
        // The wrong device's address is in a device now: the ledger skips it.
        std::vector<std::string> json;
        for (const std::string& line : station.Lines())
            json.push_back(Summary(line));
        // The second device was sent 001122000001 but reports 001122000002, so the third gets
        // 001122000003.
        EXPECT_THAT(json,
                    ElementsAre("001122000000 true 001122000000 BOARD7",
                                "001122000001 false 001122000002 BOARD7", "001122000003 false null BOARD7",
                                "001122000004 true 001122000004 BOARD7"));
        EXPECT_THAT(station.Errors(), Not(HasSubstr("conflict"))) << "a fresh address is spent quietly";
    }
    // 001122000002 has a mismatch line but neither "reserved" nor "sent": it is in the record only
    // because a device reported it.
    EXPECT_THAT(rig.Events(),
                ElementsAre("001122000000 reserved", "001122000000 sent", "001122000000 verified",
                            "001122000001 reserved", "001122000001 sent", "001122000001 mismatch",
                            "001122000002 mismatch", "001122000003 reserved", "001122000003 sent",
                            "001122000003 unverified", "001122000004 reserved", "001122000004 sent",
                            "001122000004 verified"));

    TLedger ledger(conninfo);
    std::vector<std::string> rows;
    for (uint64_t a = kBase; a <= kBase + 4; ++a)
        rows.push_back(LedgerSummary(ledger, a));
    // Unlike the JSON, the ledger has a fifth row, for 001122000002. It names the device that
    // holds the address but has no check and no reported address.
    EXPECT_THAT(rows, ElementsAre("001122000000 true 001122000000 BOARD7",
                                  "001122000001 false 001122000002 BOARD7", "001122000002 - null BOARD7",
                                  "001122000003 false null BOARD7", "001122000004 true 001122000004 BOARD7"));
    // A copy, because the result of Find is a temporary that is gone at the end of this statement.
    TLedgerRow spent = *ledger.Find(kBase + 2).row;
    EXPECT_EQ(spent.state, "failed");
    EXPECT_THAT(spent.detail, HasSubstr("in a device: reported by device BOARD7, which station bench1 sent "
                                        "001122000001"));
    // The state tells what became of the hand-out and stays "sent" after a mismatch; the result of
    // the check is kept apart from it, in `checked`.
    EXPECT_EQ(ledger.Find(kBase + 1).row->state, "sent");

    // The ledger's own commands, as an operator runs them.
    const std::string ledgerArg = "--ledger";
    TRun found = RunStation(rig, ArgList({"ledger", "find", "BOARD7", ledgerArg, OwnerConnInfo(conninfo)}));
    EXPECT_EQ(found.status, 0) << found.err;
    // An assertion that stops the test, since the lines below index into the output.
    ASSERT_EQ(found.out.size(), 5u) << found.err; // four programmings and the address the wrong one holds
    EXPECT_THAT(found.out[0], HasSubstr("001122000000 sent station bench1 port"));
    EXPECT_THAT(found.out[0], HasSubstr(" verified reported 001122000000 checked "));
    EXPECT_THAT(found.out[1], HasSubstr(" mismatch reported 001122000002 checked "));
    // Nothing was reported for 001122000003, so "checked" follows "unverified" directly, without a
    // reported part between them.
    EXPECT_THAT(found.out[3], HasSubstr(" unverified checked "));
    for (const std::string& line : found.out)
        EXPECT_THAT(line, HasSubstr(" device BOARD7"));
    // An address is found in its colon form too, and gives its own row alone although five rows
    // share BOARD7.
    TRun byAddress =
        RunStation(rig, ArgList({"ledger", "find", "00:11:22:00:00:01", ledgerArg, OwnerConnInfo(conninfo)}));
    ASSERT_EQ(byAddress.out.size(), 1u) << byAddress.err;
    EXPECT_THAT(byAddress.out[0], HasSubstr("001122000001 sent station bench1 port "));
    EXPECT_THAT(byAddress.out[0], HasSubstr(" mismatch reported 001122000002 checked "));
    // --device names the kind of search outright; finding nothing is status 1 with a message on
    // standard error.
    TRun nobody = RunStation(
        rig, ArgList({"ledger", "find", "--device", "BOARD8", ledgerArg, OwnerConnInfo(conninfo)}));
    EXPECT_EQ(nobody.status, 1);
    EXPECT_THAT(nobody.err, HasSubstr("No hand-out has a device BOARD8"));

    TRun status = RunStation(rig, ArgList({"ledger", "status", ledgerArg, OwnerConnInfo(conninfo)}));
    ASSERT_FALSE(status.out.empty()) << status.err;
    // The five rows are 4 sent and 1 failed. The checks add up to the 4 sent ones, 2 + 1 + 1, as
    // the failed row was not checked itself.
    EXPECT_THAT(status.out[0], HasSubstr("sent 4, short 0, failed 1, reserved 0, leased 0, returned 0, "
                                         "verified 2, mismatch 1, unverified 1"));
    TRun csv = RunStation(rig, ArgList({"ledger", "export", ledgerArg, OwnerConnInfo(conninfo)}));
    // A header and five rows, so out[2] is the row of 001122000001. The 20 that ends the text
    // expected there is the beginning of the year in checked_at.
    ASSERT_EQ(csv.out.size(), 6u) << csv.err;
    EXPECT_THAT(csv.out[0], HasSubstr(",detail,checked,reported,device,checked_at"));
    EXPECT_THAT(csv.out[2], HasSubstr(",mismatch,001122000002,BOARD7,20"));

    // A label again, from another station's folder (no record there): the ledger decides.
    StationRig other(kFile);
    const std::string labels = other.dir.File("labels");
    std::filesystem::create_directories(labels);
    struct Case {
        const char* address;
        int status;
        const char* says;
    } cases[] = {
        {"001122000000", 0, "label 00:11:22:00:00:00"},
        {"001122000001", 1, "shows it as mismatch at station bench1"},
        {"001122000003", 1, "shows it as unverified at station bench1"},
        {"001122000050", 1, "never handed it out"},
    };
    for (const Case& c : cases) {
        TRun label = RunStation(other, ArgList({"label", c.address, "--mac-file", other.MacFile(), "--label",
                                                "png:" + labels, ledgerArg, conninfo}));
        EXPECT_EQ(label.status, c.status) << c.address << label.err;
        EXPECT_THAT(label.err, HasSubstr(c.says)) << c.address;
    }
    EXPECT_TRUE(std::filesystem::exists(labels + "/001122000000.png"));
    EXPECT_FALSE(std::filesystem::exists(labels + "/001122000001.png"));
}

// Scanned serials on a ledger: each hand-out carries its board's serial (written by the
// station's role through the ledger's function), `ledger find` answers by serial and by
// address, the export has it (a formula-like serial defused), and a board back is refused.
TEST(LedgerVerify, TheLedgerKeepsAndFindsScannedSerials) {
    const std::string conninfo = NewLedgerDatabase(kBase, kBase + 99);
    StationRig rig(kFile);
    DevSimProcess devsim(DEVSIM_PATH, {"--length", QString::number(kFile.size()), "--no-banner"});
    {
        // With --scan the serial typed in starts the programming, so each input line below is one
        // board.
        StationProcess station(
            MAC_STATION_PATH,
            ArgList({"--port", devsim.Path(), "--mac-file", rig.MacFile(), "--trigger", "enter", "--scan",
                     "--ledger", conninfo, "--range", "line", "--station", "bench1"}),
            rig.ConfigHome());
        ASSERT_TRUE(station.WaitForError("open")) << station.Errors();
        station.Input("SN-A\n");
        ASSERT_NE(station.WaitForLine(1), "") << station.Errors();
        station.Input("=SUM(1)\n");
        ASSERT_NE(station.WaitForLine(2), "") << station.Errors();
        // A refused board yields no JSON line, so the wait is for the error text instead.
        station.Input("SN-A\n");
        ASSERT_TRUE(station.WaitForError("rework refused")) << station.Errors();
        station.CloseInput();
        EXPECT_EQ(station.Exit(), 1) << station.Errors();
        EXPECT_THAT(station.Errors(), Not(HasSubstr("not in the ledger")));
        EXPECT_EQ(cport::test::JsonField(station.Lines()[0], "serial"), "SN-A");
    }
    {
        // The board at another station, with a record of its own: the ledger knows it.
        StationRig other(kFile);
        // The first station has left its scope by now, which frees the simulated device's port for
        // this one.
        StationProcess station(
            MAC_STATION_PATH,
            ArgList({"--port", devsim.Path(), "--mac-file", other.MacFile(), "--trigger", "enter", "--scan",
                     "--ledger", conninfo, "--range", "line", "--station", "bench2"}),
            other.ConfigHome());
        ASSERT_TRUE(station.WaitForError("open")) << station.Errors();
        station.Input("SN-A\n");
        ASSERT_TRUE(station.WaitForError("rework refused")) << station.Errors();
        EXPECT_THAT(station.Errors(), HasSubstr("the serial SN-A is bound to 00:11:22:00:00:00 already"));
        station.CloseInput();
        EXPECT_EQ(station.Exit(), 1) << station.Errors();
        EXPECT_TRUE(station.Lines().empty());
    }
    // Four serials were scanned and two were refused, one at each station, which leaves two starts
    // seen by the device.
    EXPECT_EQ(devsim.Count("S"), 2) << "the refused boards got nothing";
    TLedger ledger(OwnerConnInfo(conninfo));
    EXPECT_EQ(ledger.Find(kBase).row->serial, "SN-A");
    // The ledger keeps the serial exactly as scanned; only the export below changes it.
    EXPECT_EQ(ledger.Find(kBase + 1).row->serial, "=SUM(1)");
    TRun found = RunStation(rig, ArgList({"ledger", "find", "SN-A", "--ledger", OwnerConnInfo(conninfo)}));
    EXPECT_EQ(found.status, 0) << found.err;
    ASSERT_EQ(found.out.size(), 1u) << found.err;
    EXPECT_THAT(found.out[0], HasSubstr("001122000000 sent station bench1 port"));
    EXPECT_THAT(found.out[0], HasSubstr(" serial SN-A"));
    TRun csv = RunStation(rig, ArgList({"ledger", "export", "--ledger", OwnerConnInfo(conninfo)}));
    // A header and two rows: the refused scans took no address from the range.
    ASSERT_EQ(csv.out.size(), 3u) << csv.err;
    EXPECT_THAT(csv.out[0], HasSubstr(",checked_at,serial"));
    EXPECT_THAT(csv.out[1], ::testing::EndsWith(",SN-A"));
    // The apostrophe in front makes a spreadsheet read the cell as text and not as a formula.
    EXPECT_THAT(csv.out[2], ::testing::EndsWith(",'=SUM(1)"));
}
