/*
 * Feeds blocks of bytes to TComDataPacket and compares the packets and discards it raises, what
 * stays in its buffer and whether a packet is open. Most tests call AcceptData directly, so no
 * port is needed; the last two bind the detector to a TComPort and go through its link. A Framing
 * holds the settings for a detector and a Recorder turns its events into one ordered list, which
 * lets the tests check the order of packets and discards as well as their bytes. Framing is
 * applied before the data, since changing it later flushes what is buffered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/MainThread.h"
#include "port/ComDataPacket.h"
#include "port/ComPort.h"
#include "support/PtyPair.h"

using namespace cport;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Packets as "P:<bytes>", discards as "D:<bytes>", in the order they were raised.
struct Recorder {
    std::vector<std::string> events;
    // Replaces both handlers. They capture this recorder by address, so it has to stay in place
    // for as long as the detector raises events.
    void Attach(TComDataPacket& d) {
        d.OnPacket = [this](TComponent*, const std::string& s) { events.push_back("P:" + s); };
        d.OnDiscard = [this](TComponent*, const std::string& s) { events.push_back("D:" + s); };
    }
};

// Settings with defaults under which nothing is framed. Each setter returns the object, so that a
// table row can chain just what it needs.
struct Framing {
    std::string start, stop;
    int size = 0;
    bool caseInsensitive = false;
    bool includeStrings = false;
    int maxBufferSize = 1024;

    Framing& Start(std::string s) {
        start = std::move(s);
        return *this;
    }
    Framing& Stop(std::string s) {
        stop = std::move(s);
        return *this;
    }
    Framing& Size(int n) {
        size = n;
        return *this;
    }
    Framing& Folded() {
        caseInsensitive = true;
        return *this;
    }
    Framing& Including() {
        includeStrings = true;
        return *this;
    }
    Framing& Limit(int n) {
        maxBufferSize = n;
        return *this;
    }

    // Sets all six values, including those left at their defaults. The tests call it on a new
    // detector, whose empty buffer gives the setters nothing to flush.
    void ApplyTo(TComDataPacket& d) const {
        d.SetStartString(start);
        d.SetStopString(stop);
        d.SetSize(size);
        d.SetCaseInsensitive(caseInsensitive);
        d.SetIncludeStrings(includeStrings);
        d.SetMaxBufferSize(maxBufferSize);
    }
};

} // namespace

TEST(ComDataPacket, FramesReceivedBlocks) {
    const std::string x1000(1000, 'x');
    // The fields inside and buffer are the state expected after the last block. Without a start
    // string but with a stop string or size, the next packet opens as soon as one closes, so
    // inside is true even when the buffer is empty. With a start string, bytes that follow a
    // packet wait in the buffer until a start or the limit settles them, as "tail" does.
    struct Case {
        const char* name;
        Framing framing;
        std::vector<std::string> blocks;
        std::vector<std::string> events;
        bool inside;
        std::string buffer;
    } cases[] = {
        {"nothing frames: each block whole",
         Framing(),
         {"R", "R\r\n", std::string("a\0b", 3)},
         {"P:R", "P:R\r\n", std::string("P:a\0b", 5)},
         false,
         ""},
        {"a start string alone frames nothing", Framing().Start("["), {"xx[ab"}, {"P:xx[ab"}, false, ""},
        {"worked example",
         Framing().Start("[").Stop("]"),
         {"xx[ab]yy[c"},
         {"D:xx", "P:ab", "D:yy"},
         true,
         "[c"},
        {"worked example keeping the strings",
         Framing().Start("[").Stop("]").Including(),
         {"xx[ab]yy[c"},
         {"D:xx", "P:[ab]", "D:yy"},
         true,
         "[c"},
        {"size", Framing().Size(4), {"abcdefghij"}, {"P:abcd", "P:efgh"}, true, "ij"},
        {"size and stop string, stop first", Framing().Stop(";").Size(4), {"ab;"}, {"P:ab"}, true, ""},
        {"size wins when its bytes are there",
         Framing().Stop(";").Size(4),
         {"ab;cdef"},
         {"P:ab;c"},
         true,
         "def"},
        {"case folding never changes the bytes",
         Framing().Start("ab").Stop("yz").Folded(),
         {"xABcdYZ"},
         {"D:x", "P:cd"},
         false,
         ""},
        {"case matters unless folding", Framing().Start("ab").Stop("yz"), {"xABcdYZ"}, {}, false, "xABcdYZ"},
        {"start string split across blocks",
         Framing().Start("<<").Stop(">>"),
         {"junk<", "<data>", ">tail"},
         {"D:junk", "P:data"},
         false,
         "tail"},
        {"junk reaching the limit is discarded whole",
         Framing().Start("$").Stop(";"),
         {x1000, std::string(24, 'x')},
         {"D:" + x1000 + std::string(24, 'x')},
         false,
         ""},
        {"no limit", Framing().Start("$").Stop(";").Limit(0), {x1000, x1000}, {}, false, x1000 + x1000},
        {"a packet shorter than the stop string stays whole",
         Framing().Stop("xyz").Size(2),
         {"ab"},
         {"P:ab"},
         true,
         ""},
        {"the stop string is sought after the start string",
         Framing().Start("[").Stop("["),
         {"[x[y"},
         {"P:x"},
         false,
         "y"},
        {"a stop string inside the packet stays",
         Framing().Start("<").Stop(">").Size(5),
         {"<a>b>"},
         {"P:a>b>"},
         false,
         ""},
        {"many packets in one block", Framing().Stop(";"), {"a;b;;c"}, {"P:a", "P:b", "P:"}, true, "c"},
    };
    // Some rows by number: "ab;cdef" with size 4 gives "ab;c", because four bytes are there and
    // the stop at the third does not count. "<a>b>" with size 5 counts its "<", which is then
    // dropped, leaving "a>b>". The junk row reaches the default limit exactly, 1000 + 24 = 1024,
    // and goes out as one discard.
    for (const Case& c : cases) {
        TComDataPacket d;
        Recorder r;
        c.framing.ApplyTo(d);
        r.Attach(d);
        // All blocks of a row go to the same detector, so a start or stop string may be completed
        // by a later block.
        for (const std::string& block : c.blocks)
            d.AcceptData(block);
        EXPECT_THAT(r.events, ElementsAreArray(c.events)) << c.name;
        EXPECT_EQ(d.InsidePacket(), c.inside) << c.name;
        EXPECT_EQ(d.PacketBuffer(), c.buffer) << c.name;
    }
}

TEST(ComDataPacket, SameEventsWhereverTheStreamIsSplit) {
    const std::string stream = "xx[ab]yy[cd][]zz[e";
    Framing framing = Framing().Start("[").Stop("]");
    TComDataPacket whole;
    Recorder expected;
    framing.ApplyTo(whole);
    expected.Attach(whole);
    whole.AcceptData(stream);
    ASSERT_THAT(expected.events, ElementsAre("D:xx", "P:ab", "D:yy", "P:cd", "P:", "D:zz"));
    // Tries each cut that leaves two non-empty parts. With a cut at 1 the first block is just "x";
    // it must be held until the "[" arrives, otherwise there would be two discards, "D:x" twice,
    // in place of "D:xx".
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        TComDataPacket d;
        Recorder r;
        framing.ApplyTo(d);
        r.Attach(d);
        d.AcceptData(stream.substr(0, cut));
        d.AcceptData(stream.substr(cut));
        EXPECT_EQ(r.events, expected.events) << "split at " << cut;
        EXPECT_EQ(d.PacketBuffer(), "[e") << "split at " << cut;
    }
}

TEST(ComDataPacket, ABigBlockOfSmallPacketsIsSplitInOnePass) {
    TComDataPacket d;
    d.SetSize(1);
    size_t packets = 0;
    // Counts a packet only if it is one byte long, so the total of 50000 proves both the number of
    // packets and their size.
    d.OnPacket = [&](TComponent*, const std::string& s) { packets += s.size() == 1; };
    d.AcceptData(std::string(50000, 'p'));
    EXPECT_EQ(packets, 50000u);
    EXPECT_THAT(d.PacketBuffer(), IsEmpty());
}

TEST(ComDataPacket, ChangingTheFramingFlushesTheBuffer) {
    // Each change is applied twice: to a detector holding a half-received packet, and to one whose
    // buffer is empty.
    struct Change {
        const char* name;
        void (*apply)(TComDataPacket&);
        bool flushes; // a framing setting; the others are stored only
    } changes[] = {
        {"start string", [](TComDataPacket& d) { d.SetStartString("{"); }, true},
        {"stop string", [](TComDataPacket& d) { d.SetStopString("}"); }, true},
        {"size", [](TComDataPacket& d) { d.SetSize(9); }, true},
        {"case", [](TComDataPacket& d) { d.SetCaseInsensitive(true); }, true},
        {"same start string", [](TComDataPacket& d) { d.SetStartString("["); }, false},
        {"include strings", [](TComDataPacket& d) { d.SetIncludeStrings(true); }, false},
        {"limit", [](TComDataPacket& d) { d.SetMaxBufferSize(5); }, false},
    };
    for (const Change& c : changes) {
        TComDataPacket d;
        Recorder r;
        Framing().Start("[").Stop("]").ApplyTo(d);
        r.Attach(d);
        d.AcceptData("x[ab");
        // The "x" has already been discarded as junk. Clearing the list leaves just what the
        // change itself causes.
        r.events.clear();
        c.apply(d);
        if (c.flushes) {
            // The flush hands out the unfinished packet as a discard, with its start string still
            // in front, and closes it.
            EXPECT_THAT(r.events, ElementsAre("D:[ab")) << c.name;
            EXPECT_FALSE(d.InsidePacket()) << c.name;
            EXPECT_THAT(d.PacketBuffer(), IsEmpty()) << c.name;
        } else {
            EXPECT_THAT(r.events, IsEmpty()) << c.name;
            EXPECT_TRUE(d.InsidePacket()) << c.name;
            // Setting the same start string again is no change. The new limit of 5 is not reached
            // by the three bytes held.
            EXPECT_EQ(d.PacketBuffer(), "[ab") << c.name;
        }

        // With an empty buffer a change reports nothing and an open packet stays open.
        TComDataPacket empty;
        Recorder quiet;
        empty.SetSize(4);
        quiet.Attach(empty);
        // Four bytes fill the packet of size 4, so the buffer is empty again while the next packet
        // is already open.
        empty.AcceptData("abcd");
        ASSERT_TRUE(empty.InsidePacket());
        quiet.events.clear();
        c.apply(empty);
        EXPECT_THAT(quiet.events, IsEmpty()) << c.name;
        EXPECT_TRUE(empty.InsidePacket()) << c.name;
    }

    TComDataPacket loading;
    Recorder r;
    loading.SetStopString("]");
    r.Attach(loading);
    loading.AcceptData("ab");
    // Without this call the new stop string would flush the buffer and raise "D:ab".
    loading.BeginLoading();
    loading.SetStopString(";");
    EXPECT_THAT(r.events, IsEmpty()) << "no flush while a layout loads";
    EXPECT_EQ(loading.PacketBuffer(), "ab");
}

TEST(ComDataPacket, CustomStartAndStop) {
    struct Case {
        const char* name;
        // Positions count from 1, and 0 means not found yet. A start at 3 therefore drops the two
        // bytes before it, and a stop at 2 ends the packet after its second byte: "xxab" gives
        // "D:xx" and then "P:ab".
        int startPos, stopPos; // what the handlers answer; -1 leaves the detector's rule
        std::string block;
        std::vector<std::string> events;
        bool inside;
        std::string buffer;
    } cases[] = {
        {"stop at the buffer's end delivers it whole", -1, 4, "abcd", {"P:abcd"}, true, ""},
        {"stop beyond the buffer delivers it whole", -1, 99, "abcd", {"P:abcd"}, true, ""},
        {"start at 3 discards two bytes", 3, 2, "xxab", {"D:xx", "P:ab"}, true, ""},
        {"no start yet", 0, 2, "abcd", {}, false, "abcd"},
        {"no stop yet", -1, 0, "abcd", {}, true, "abcd"},
        {"below -1 is no stop either", -1, -5, "abcd", {}, true, "abcd"},
    };
    for (const Case& c : cases) {
        TComDataPacket d;
        Recorder r;
        r.Attach(d);
        int startPos = c.startPos, stopPos = c.stopPos;
        int starts = 0;
        // The position comes in as -1, so a handler that leaves it alone gets the detector's own
        // rule.
        d.OnCustomStart = [&](TComponent* sender, const std::string&, int& pos) {
            EXPECT_EQ(sender, &d);
            EXPECT_EQ(pos, -1);
            // The start is found once; after it the rest is looked at by the detector's rule.
            pos = starts++ == 0 ? startPos : -1;
        };
        d.OnCustomStop = [&](TComponent*, const std::string& buffer, int& pos) {
            EXPECT_EQ(pos, -1);
            // An empty buffer is answered with 0. The fixed positions would otherwise claim a stop
            // where no bytes are left.
            pos = buffer.empty() ? 0 : stopPos;
        };
        d.AcceptData(c.block);
        EXPECT_THAT(r.events, ElementsAreArray(c.events)) << c.name;
        EXPECT_EQ(d.InsidePacket(), c.inside) << c.name;
        EXPECT_EQ(d.PacketBuffer(), c.buffer) << c.name;
    }
}

TEST(ComDataPacket, AHandlerThatThrowsStillLeavesTheBufferWithinItsLimit) {
    TComDataPacket d;
    Recorder r;
    d.SetSize(2);
    d.SetMaxBufferSize(3);
    r.Attach(d);
    // Set after Attach, which would overwrite it. Discards still go to the recorder.
    d.OnPacket = [](TComponent*, const std::string&) { throw std::runtime_error("handler"); };
    EXPECT_THROW(d.AcceptData("abcdef"), std::runtime_error);
    // The first packet, "ab", is taken out before its handler throws. The four bytes left exceed
    // the limit of 3, so they are discarded although the exception is on its way out.
    EXPECT_THAT(r.events, ElementsAre("D:cdef")) << "the packet's own bytes are gone";
    EXPECT_THAT(d.PacketBuffer(), IsEmpty());
    EXPECT_FALSE(d.InsidePacket());
}

TEST(ComDataPacket, BindsThroughALink) {
    // Held by pointer so that the test can destroy the port while the detector lives on.
    auto port = std::make_unique<TComPort>();
    TComDataPacket d;
    Recorder r;
    d.SetStopString(";");
    r.Attach(d);
    // A detector without a port takes data as well. These bytes must still be there after binding,
    // to be completed through the link.
    d.AcceptData("par");
    d.SetComPort(port.get());
    ASSERT_EQ(port->LinkList().size(), 1u);
    EXPECT_TRUE(port->HasRxDataLink());
    EXPECT_EQ(d.PacketBuffer(), "par") << "binding keeps the buffer";

    // Received data arrives through the link.
    TComLink* link = port->LinkList()[0];
    ASSERT_TRUE(link->OnLinkRxData);
    // The port is never opened; calling the link's handler by hand stands in for reception. "par"
    // and "t;" join to "part" once the stop string is dropped.
    link->OnLinkRxData(port.get(), "t;", 2);
    EXPECT_THAT(r.events, ElementsAre("P:part"));

    d.SetComPort(port.get()); // the same port again changes nothing
    EXPECT_EQ(port->LinkList().size(), 1u);

    port.reset(); // the removal notice unbinds
    // Without the notice the detector would keep a pointer to a destroyed port.
    EXPECT_EQ(d.ComPort(), nullptr);

    auto other = std::make_unique<TComPort>();
    d.SetComPort(other.get());
    // Binding to null takes the link off a port that is still alive, the other way to unbind.
    d.SetComPort(nullptr);
    EXPECT_THAT(other->LinkList(), IsEmpty());
    EXPECT_FALSE(other->HasRxDataLink());
}

TEST(ComDataPacket, FramesWhatAPortReceivesFromAPty) {
    cport::test::PtyPair pty;
    TComPort port;
    port.SetPort(pty.Path());
    TComDataPacket d;
    Recorder r;
    d.SetStartString("<");
    d.SetStopString(">");
    r.Attach(d);
    d.SetComPort(&port);
    port.SetConnected(true);
    // The first send ends inside the second packet. However the pty divides the bytes, the events
    // must come out the same.
    pty.Send("x<one><tw");
    pty.Send("o>");
    // Waits for three events, and gives up after five seconds so that a lost packet fails the test
    // and does not hang it.
    ASSERT_TRUE(ServeUntil([&] { return r.events.size() >= 3; }, std::chrono::seconds(5)));
    EXPECT_THAT(r.events, ElementsAre("D:x", "P:one", "P:two"));
    // The recorder and the detector are destroyed before the port, being declared after it, so
    // reception is ended while both still exist.
    port.SetConnected(false);
}
