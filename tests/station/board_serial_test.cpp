// A board's scanned serial: what is allowed, how the record's detail carries it, and which
// addresses the record binds to which boards.
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "station/BoardSerial.h"
#include "station/SerialBinding.h"
#include "station/StationOptions.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(BoardSerial, OnlyOneToSixtyFourPrintableCharactersWithoutSpaces) {
    // Exactly 64 characters are still accepted; the table below adds one more and expects a
    // refusal.
    const std::string longest(64, 'X');
    for (const std::string& ok : {std::string("A"), std::string("SN-0815/7;x=%1~^"), longest})
        EXPECT_FALSE(BoardSerialProblem(ok)) << ok;
    // Positions count from 1, so the space in "SN 1" is character 3. Other refused bytes are named
    // in hex, and of a two-byte UTF-8 letter the first byte, 0xC3, is reported. The length passed
    // with "SN\0" keeps the zero byte, which a plain literal would lose.
    struct Case {
        std::string text, said;
    } refused[] = {
        {"", "a serial is needed"}, {longest + "X", "at most 64"},    {"SN 1", "character 3 is a space"},
        {"SN\t1", "0x09"},          {std::string("SN\0", 3), "0x00"}, {"SN\x7F", "0x7F"},
        {"SN\xC3\xA4", "0xC3"},
    };
    for (const Case& c : refused) {
        const auto problem = BoardSerialProblem(c.text);
        // Stops here when there is no problem text, since the next line dereferences it.
        ASSERT_TRUE(problem) << c.text;
        EXPECT_THAT(*problem, HasSubstr(c.said));
    }
}

// A serial holding the detail's own separators comes back whole, beside the pairs around it.
TEST(BoardSerial, TheDetailCarriesAnySerialWhole) {
    for (const std::string serial : {"SN1", "a;b=c%3B", "%", "=;="}) {
        const std::string detail = JoinDetail(JoinDetail("slot=2", SerialDetail(serial)), "again=given-back");
        // Three pairs need two separators, so a ';' inside the serial has to be escaped. The '%'
        // needs it as well: the literal "%3B" in the second serial would otherwise come back as
        // ';'.
        EXPECT_EQ(std::count(detail.begin(), detail.end(), ';'), 2) << detail;
        EXPECT_EQ(DetailField(detail, "serial"), serial) << detail;
        EXPECT_EQ(DetailField(detail, "slot"), "2");
        EXPECT_EQ(DetailField(detail, "again"), "given-back");
    }
    EXPECT_EQ(DetailField("device=SN9", "serial"), "");
    EXPECT_EQ(DetailField("serial=100%", "serial"), "100%") << "an older writer's '%' stays";
}

// Record lines are taken in order. A reserved line names the serial, and the event that follows
// for that address decides: sent, failed and short bind the two, while no-answer and given-back do
// not.
TEST(SerialBinding, AHandOutBindsItsSerialOnceTheAddressMayBeInTheBoard) {
    TSerialBinding b;
    struct Line {
        const char *address, *event, *detail;
    } record[] = {
        {"001122000001", "reserved", "serial=A"},
        {"001122000001", "no-answer", ""}, // nothing went out
        {"001122000001", "reserved", "serial=B"},
        {"001122000001", "sent", ""},
        {"001122000001", "verified", ""},
        {"001122000002", "reserved", "slot=1;serial=A"},
        {"001122000002", "sent", ""},
        {"001122000003", "reserved", "serial=C"},
        {"001122000003", "failed", "stopped"},
        {"001122000004", "reserved", "serial=D"},
        {"001122000004", "sent", ""},
        {"001122000005", "reserved", "serial=A"},
        {"001122000005", "short", ""},
        {"001122000006", "reserved", ""},
        {"001122000006", "sent", ""},
        {"001122000007", "reserved", "serial=E"},
        {"001122000007", "given-back", ""},
        {"001122000004", "reserved", "serial=D;rework=same"},
        {"001122000004", "sent", ""},
    };
    for (const Line& l : record)
        b.Take(l.address, l.event, l.detail);
    // The first address was reserved for A but got no answer, and then went to B. Address 2 was
    // sent and address 5 ended short, so both may be in A's board.
    EXPECT_THAT(b.Addresses("A"), ElementsAre("001122000002", "001122000005"));
    EXPECT_THAT(b.Addresses("B"), ElementsAre("001122000001"));
    EXPECT_THAT(b.Addresses("C"), ElementsAre("001122000003")) << "a failed send may be in the board";
    EXPECT_THAT(b.Addresses("E"), ElementsAre()) << "given back: nothing went out";
    // OwnAddress answers when the serial has a single address and no other serial shares it.
    EXPECT_EQ(b.OwnAddress("B"), "001122000001");
    EXPECT_EQ(b.OwnAddress("D"), "001122000004") << "a rework keeps its board's address";
    EXPECT_FALSE(b.OwnAddress("A")) << "two addresses: which one is the board's is not known";
    EXPECT_FALSE(b.OwnAddress("E"));
    // An address of no hand-out that a board reported as its own: which board is not known.
    b.Take("001122000004", "reserved", "");
    b.Take("001122000004", "failed", "");
    // A hand-out without a serial counts as a holder with an empty name, so the address now has
    // two.
    EXPECT_EQ(b.Serials("001122000004"), (std::set<std::string>{"", "D"}));
    EXPECT_FALSE(b.OwnAddress("D")) << "another board may hold it too";
    // A board sent another address reports 002 as its own: it holds it too.
    b.Take("001122000009", "reserved", "serial=H");
    b.Take("001122000009", "sent", "");
    // H was bound to address 9 by its hand-out. This pair of lines ties that board to address 3
    // too, which C already held.
    b.Take("001122000009", "mismatch", "reported=001122000003; device=X");
    b.Take("001122000003", "mismatch", "sent=001122000009; device=X; in a device");
    EXPECT_EQ(b.Serials("001122000003"), (std::set<std::string>{"C", "H"}));
    EXPECT_FALSE(b.OwnAddress("C"));
    // Bind adds a pair directly, without record lines, and it weighs the same: address 1 now
    // belongs to both B and G.
    b.Bind("G", "001122000001");
    EXPECT_FALSE(b.OwnAddress("B")) << "given to two boards";
}

TEST(BoardSerial, ScanOptionsOutOfPlaceAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--scan", "--trigger", "now"}, "only with --trigger enter"},
        {{"--rework", "same"}, "--rework same: only with --scan"},
        {{"--scan", "--rework", "other"}, "not one of refuse, same"},
        {{"--scan", "--serial-must-match"}, "only with --identify"},
        {{"--scan", "--trigger", "enter", "--rework", "same", "--addresses", "2"}, "only with --addresses 1"},
    };
    // A refusal must name the option that is out of place. In the last case the scan and the
    // trigger are in order, so only the two addresses clash with the rework.
    for (const Case& c : cases) {
        try {
            ParseStationOptions(c.args);
            ADD_FAILURE() << c.said;
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.said));
        }
    }
    // The accepted counterpart: the serial match has its --identify and the rework its --scan.
    // Neither --trigger nor --addresses is given, so leaving them out must not count as a clash.
    const TStationOptions o = ParseStationOptions(
        {"--scan", "--identify", "Serial: (\\w+)", "--serial-must-match", "--rework", "same"});
    EXPECT_TRUE(o.scan && o.serialMustMatch && o.reworkSame);
}
