// The real main window, offscreen, programming a simulated device on a pty.
#include <QLabel>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/MainForm.h"
#include "app/WindowRig.h"
#include "platform/ErrorDisplay.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComDataPacket.h"
#include "port/ComPort.h"
#include "station/MacFile.h"
#include "support/DevSimProcess.h"
#include "support/PtyPair.h"
#include "support/QtWait.h"
#include "support/RecordReader.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The window's header leaks no names of the exchange's states: a name of its own here would
// not compile against an unscoped enumeration.
[[maybe_unused]] constexpr int Idle = 0;
[[maybe_unused]] constexpr int AwaitingAnswer = 1;

namespace {

const std::string kTail = "\r\nCONFIG=1\r\n";
const std::string kFile = "001122AABBCC" + kTail;

// The window on a device, with mac.txt as given.
class Rig : public WindowRig {
public:
    explicit Rig(const std::string& devicePath, const std::string& contents = kFile)
        : WindowRig(devicePath, contents) {
        if (!form->ComPort->Connected()) {
            form->ComPort->SetPort(devicePath);
            form->ComPort->SetConnected(true);
        }
    }

    std::string Disk() const { return dir.Read("mac.txt"); }
    // Another program writes mac.txt in place, as `printf ... > mac.txt` does.
    void Overwrite(const std::string& contents) const { dir.Write("mac.txt", contents); }
    QString Panel() const { return form->PanelText(2); }
    // The log of the exchange: a simulated device that leaves after its last device hangs the line up,
    // and the window's line about that loss may come before or after a look.
    std::string LogText() const {
        std::string log = form->RichEdit1->toPlainText().toStdString();
        for (size_t at; (at = log.find("\nSerial port lost: ")) != std::string::npos;)
            log.erase(at, log.find('\n', at + 1) - at);
        return log;
    }
    bool LogHas(const std::string& text) const { return LogText().find(text) != std::string::npos; }
    void Press() { form->ToolButton1->click(); }
    // Counts the packets the window's detector delivers, then hands them on as before.
    void CountPackets() {
        auto handler = form->ComDataPacket1->OnPacket;
        form->ComDataPacket1->OnPacket = [this, handler](cport::TComponent* sender, const std::string& s) {
            ++packets;
            handler(sender, s);
        };
    }
    int packets = 0;
};

const std::string kRead = "Read mac.txt";
const std::string kSent = "\n\nSend Config data";
// The line beside the designed one: which address went out.
std::string Sent(const std::string& address) {
    return kSent + "\nMAC address sent: " + address;
}
const std::string kNoResponse = "Error : No Serial response";

// Reads n bytes from the device side while the window keeps running.
std::string Receive(cport::test::PtyPair& device, size_t n) {
    std::string got;
    WaitUntil([&] {
        char buf[256];
        pollfd p{device.Master(), POLLIN, 0};
        while (got.size() < n && poll(&p, 1, 0) > 0) {
            ssize_t r = read(device.Master(), buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.append(buf, size_t(r));
        }
        return got.size() >= n;
    });
    return got;
}

} // namespace

TEST(MacExchangeEndToEnd, ProgramsTwoDevicesInARow) {
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "2", "--length", QString::number(kFile.size())});
    Rig rig(devsim.Path());
    ASSERT_TRUE(rig.BannerSeen(1));
    EXPECT_EQ(rig.Panel(), "MAC address = 00:11:22:AA:BB:CC");
    EXPECT_EQ(rig.LogText(), kRead);

    rig.Press();
    EXPECT_EQ(rig.Disk(), "001122AABBCD" + kTail) << "the next address is on disk before this one goes out";
    EXPECT_EQ(devsim.WaitFor("config"), DevSimProcess::ConfigLine(kFile));
    EXPECT_EQ(devsim.WaitFor("address"), "address 001122AABBCC");
    ASSERT_TRUE(WaitUntil([&] { return rig.Panel() == "MAC address = 00:11:22:AA:BB:CD"; }));
    EXPECT_EQ(rig.LogText(), kRead + Sent("00:11:22:AA:BB:CC"));
    EXPECT_EQ(rig.Disk(), "001122AABBCD" + kTail);

    ASSERT_TRUE(rig.BannerSeen(2));
    rig.Press();
    EXPECT_EQ(devsim.WaitFor("address", 2), "address 001122AABBCD");
    ASSERT_TRUE(WaitUntil([&] { return rig.Panel() == "MAC address = 00:11:22:AA:BB:CE"; }));
    EXPECT_EQ(rig.LogText(), kRead + Sent("00:11:22:AA:BB:CC") + Sent("00:11:22:AA:BB:CD"));
    EXPECT_EQ(rig.Disk(), "001122AABBCE" + kTail);
    EXPECT_THAT(rig.errors, IsEmpty());
}

TEST(MacExchangeEndToEnd, AnAnswerWithALineEndIsNotTheAnswer) {
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "1", "--answer", "crlf", "--config-timeout", "4000"});
    Rig rig(devsim.Path());
    ASSERT_TRUE(rig.BannerSeen(1));
    rig.Press();
    ASSERT_FALSE(devsim.WaitFor("answer R+CRLF").empty());
    ASSERT_TRUE(WaitUntil([&] { return rig.LogHas(kNoResponse); }, 10000));
    EXPECT_EQ(devsim.WaitFor("config"), "config 0 ") << "nothing was sent for \"R\\r\\n\"";
    EXPECT_FALSE(rig.LogHas("Send Config data"));
    EXPECT_EQ(rig.Panel(), "MAC address = 00:11:22:AA:BB:CC");
}

TEST(MacExchangeEndToEnd, ALateAnswerIsStillAnswered) {
    DevSimProcess devsim(DEVSIM_PATH,
                         {"--count", "1", "--delay", "3500", "--length", QString::number(kFile.size())});
    Rig rig(devsim.Path());
    ASSERT_TRUE(rig.BannerSeen(1));
    rig.Press();
    ASSERT_TRUE(WaitUntil([&] { return rig.LogHas(kNoResponse); }, 10000));
    EXPECT_EQ(devsim.WaitFor("address"), "address 001122AABBCC");
    ASSERT_TRUE(WaitUntil([&] { return rig.Panel() == "MAC address = 00:11:22:AA:BB:CD"; }));
    EXPECT_EQ(rig.LogText(), kRead + "\n" + kNoResponse + Sent("00:11:22:AA:BB:CC"));
    EXPECT_EQ(rig.Disk(), "001122AABBCD" + kTail);
}

// mac.txt overwritten while the window runs (Linux has no mandatory locks): the next press
// sends nothing and says why, the new file's address is shown, and the press after it
// programs from the new file; nothing of the old counter is ever written into it.
TEST(MacExchangeEndToEnd, AMacFileOverwrittenWhileTheWindowRunsIsNeverWrittenInto) {
    cport::test::PtyPair device;
    Rig rig(device.Path());
    rig.Press();
    ASSERT_EQ(Receive(device, 1), "S");
    device.Send("R");
    ASSERT_EQ(Receive(device, kFile.size()), kFile);
    ASSERT_TRUE(WaitUntil([&] { return rig.Panel() == "MAC address = 00:11:22:AA:BB:CD"; }));

    const std::string replaced = "AABBCC000000\r\nNEW-CONFIG\r\n";
    rig.Overwrite(replaced);
    rig.Press();
    ASSERT_TRUE(WaitUntil([&] { return !rig.errors.empty(); }));
    EXPECT_EQ(device.Discard(), 0u) << "not even an \"S\" went out";
    EXPECT_THAT(rig.errors[0], HasSubstr("was changed by another program"));
    EXPECT_TRUE(rig.LogHas("Error : Nothing sent. \"")) << rig.LogText();
    EXPECT_EQ(rig.Panel(), "MAC address = AA:BB:CC:00:00:00");
    EXPECT_EQ(rig.Disk(), replaced);

    rig.Press();
    ASSERT_EQ(Receive(device, 1), "S");
    device.Send("R");
    EXPECT_EQ(Receive(device, replaced.size()), replaced);
    ASSERT_TRUE(WaitUntil([&] { return rig.Panel() == "MAC address = AA:BB:CC:00:00:01"; }));
    EXPECT_EQ(rig.Disk(), "AABBCC000001\r\nNEW-CONFIG\r\n");
}

TEST(MacExchangeEndToEnd, AnUnaskedOrRepeatedAnswerIsIgnored) {
    cport::test::PtyPair device;
    Rig rig(device.Path());
    rig.CountPackets();
    device.Send("R"); // no press yet
    ASSERT_TRUE(WaitUntil([&] { return rig.packets == 1; }));
    rig.Press();
    EXPECT_EQ(Receive(device, 1), "S") << "the stray R sent nothing ahead of the S";
    device.Send("R");
    EXPECT_EQ(Receive(device, kFile.size()), kFile);
    ASSERT_TRUE(WaitUntil([&] { return rig.Panel() == "MAC address = 00:11:22:AA:BB:CD"; }));
    device.Send("R"); // a second R after the advance
    ASSERT_TRUE(WaitUntil([&] { return rig.packets == 3; }));
    rig.Press();
    EXPECT_EQ(Receive(device, 1), "S") << "the second R sent nothing";
    device.Send("R");
    EXPECT_EQ(Receive(device, kFile.size()), "001122AABBCD" + kTail);
    ASSERT_TRUE(WaitUntil([&] { return rig.Panel() == "MAC address = 00:11:22:AA:BB:CE"; }));
    EXPECT_EQ(rig.LogText(), kRead + Sent("00:11:22:AA:BB:CC") + Sent("00:11:22:AA:BB:CD"));
}

TEST(MacExchangeEndToEnd, ADeviceVanishingMidExchangeNeverGetsItsAddressReused) {
    DevSimProcess devsim(DEVSIM_PATH, {"--count", "1", "--vanish", "0"});
    Rig rig(devsim.Path());
    ASSERT_TRUE(rig.BannerSeen(1));
    rig.Press();
    ASSERT_FALSE(devsim.WaitFor("vanish").empty());
    // Either the answer was taken and the data went out (or failed), or the port saw the
    // device go first; the record's outcome says which.
    ASSERT_TRUE(WaitUntil([&] { return rig.RecordEvents().size() == 2; }, 10000));
    const std::string outcome = rig.RecordEvents()[1];
    if (outcome == "001122AABBCC given-back") {
        EXPECT_EQ(rig.Panel(), "MAC address = 00:11:22:AA:BB:CC");
        EXPECT_EQ(rig.Disk(), kFile) << "nothing of the address went out";
        EXPECT_FALSE(rig.LogHas("Send Config data"));
        return;
    }
    ASSERT_TRUE(WaitUntil([&] { return rig.Panel() == "MAC address = 00:11:22:AA:BB:CD"; }));
    EXPECT_EQ(rig.Disk(), "001122AABBCD" + kTail);
    EXPECT_TRUE(rig.LogHas("Send Config data"));
    if (outcome != "001122AABBCC sent") {
        ASSERT_TRUE(WaitUntil([&] { return !rig.errors.empty(); }));
        EXPECT_THAT(rig.errors[0], HasSubstr("00:11:22:AA:BB:CC"));
        EXPECT_TRUE(rig.LogHas("Error : Config data for 00:11:22:AA:BB:CC failed"));
    }
}

TEST(MacExchangeEndToEnd, ABadFileIsReportedAndNothingIsSent) {
    cport::test::PtyPair device;
    Rig rig(device.Path(), "001122aabbcc");
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_THAT(rig.errors[0], HasSubstr("mac.txt\": byte 7 is 'a'"));
    EXPECT_EQ(rig.Panel(), "");
    EXPECT_FALSE(rig.LogHas("Read mac.txt"));
    rig.Press();
    EXPECT_TRUE(rig.LogHas("Error : Nothing sent."));
    EXPECT_THAT(rig.LogText(), HasSubstr("byte 7 is 'a'"));
    EXPECT_EQ(rig.Disk(), "001122aabbcc");
}

// A press with the port closed reserves nothing (the designed error still shows); one whose
// address certainly never went out gives it back: with the port closed before "R" (a later "R"
// after a reopen is ignored), and with the window closed before "R". The next device gets that
// same address.
TEST(MacExchangeEndToEnd, AnAddressThatNeverWentOutIsGivenBack) {
    cport::test::PtyPair device;
    auto rig = std::make_unique<Rig>(device.Path());
    rig->CountPackets();
    auto nothingArrived = [&] {
        pollfd p{device.Master(), POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    };

    rig->form->TB_DisconnectClick();
    rig->Press();
    ASSERT_EQ(rig->errors.size(), 1u) << "the failed \"S\" is shown as designed";
    EXPECT_EQ(rig->Disk(), kFile);
    EXPECT_EQ(rig->Panel(), "MAC address = 00:11:22:AA:BB:CC");

    rig->form->TB_connectClick();
    rig->Press();
    EXPECT_EQ(Receive(device, 1), "S");
    EXPECT_EQ(rig->Disk(), "001122AABBCD" + kTail) << "reserved while awaiting the answer";
    rig->form->TB_DisconnectClick();
    EXPECT_EQ(rig->Disk(), kFile);
    rig->form->TB_connectClick();
    device.Send("R"); // late, after the reopen
    ASSERT_TRUE(WaitUntil([&] { return rig->packets == 1; }));
    EXPECT_TRUE(nothingArrived()) << "the given-back address was not sent on a late R";
    EXPECT_EQ(rig->Disk(), kFile);
    EXPECT_FALSE(rig->LogHas("Send Config data"));

    rig->Press();
    EXPECT_EQ(Receive(device, 1), "S");
    device.Send("R");
    EXPECT_EQ(Receive(device, kFile.size()), kFile) << "the next device gets the given-back address";
    ASSERT_TRUE(WaitUntil([&] { return rig->Panel() == "MAC address = 00:11:22:AA:BB:CD"; }));

    rig->Press();
    EXPECT_EQ(Receive(device, 1), "S");
    rig->form->close();
    EXPECT_EQ(rig->Disk(), "001122AABBCD" + kTail) << "closing the window gave the reservation back";
    EXPECT_EQ(rig->errors.size(), 1u);
    EXPECT_THAT(rig->RecordEvents(),
                ElementsAre("001122AABBCC reserved", "001122AABBCC given-back", "001122AABBCC reserved",
                            "001122AABBCC sent", "001122AABBCD reserved", "001122AABBCD given-back"));
}
