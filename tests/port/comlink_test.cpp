/*
 * Checks how links attach to a port, how the port's broadcasts reach link callbacks, and how a
 * binding keeps a client and a port in step when either one goes away. Client stands for a
 * component that uses a port: setting its port goes through the binding, which puts the client's
 * link on that port's list. OpenPort makes the port's broadcast calls public so tests can fire
 * them without a device. PortRecorder turns callbacks into text lines, so order and arguments are
 * compared as lists of strings.
 */
#include <gtest/gtest.h>

#include <memory>

#include "device/FakeSerialDevice.h"
#include "platform/EComPort.h"
#include "port/ComPort.h"
#include "port/ComPortBinding.h"
#include "support/PortRecorder.h"

using namespace cport;
using cport::test::PortRecorder;
using Lines = std::vector<std::string>;

namespace {

// A port client as the components write one: owns its link and its binding.
class Client : public TComponent {
public:
    // Without a log the link's callbacks stay empty, so such a client binds like the others but
    // records nothing.
    explicit Client(PortRecorder* log = nullptr) {
        if (log) log->HookLink(PortLink, "C");
    }
    TCustomComPort* ComPort() const { return binding_.Port(); }
    void SetComPort(TCustomComPort* port) { binding_.Bind(port); }
    // The binding gets its destruction notices through this override. Without the second call, a
    // client would keep the pointer to a port that has been destroyed.
    void Notification(TComponent* component, TOperation operation) override {
        TComponent::Notification(component, operation);
        binding_.Notification(component, operation);
    }
    TComLink PortLink;

private:
    // Declared after PortLink on purpose: members are destroyed in reverse order, so the link
    // still exists while the binding that refers to it is torn down.
    TComPortBinding binding_{*this, PortLink};
};

// A port that exposes its broadcasts.
class OpenPort : public TComPort {
public:
    using TComPort::BroadcastEvent;
    using TComPort::BroadcastSignal;
    using TComPort::BroadcastTxData;
    using TComPort::LinkEvent;
    using TComPort::LinkSignal;
};

// Gives 0 when nothing is thrown. It also checks the text, so it fits only calls that fail with
// the registration message.
int ComCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Link (un)registration failed");
        return e.ComErrorCode();
    }
    return 0;
}

} // namespace

TEST(ComLink, AttachAndDetachRules) {
    TComPort port;
    TComLink a, b, empty;
    port.AttachLink(&a);
    // A refused duplicate must leave the list as it was, with one entry for the link.
    EXPECT_EQ(ComCode([&] { port.AttachLink(&a); }), CError_RegFailed);
    EXPECT_EQ(port.LinkList(), (std::vector<TComLink*>{&a}));
    EXPECT_EQ(ComCode([&] { port.DetachLink(&b); }), CError_RegFailed);
    EXPECT_EQ(ComCode([&] { port.AttachLink(nullptr); }), CError_RegFailed);
    port.AttachLink(&b);
    port.AttachLink(&empty);
    // Attaching again puts the link at the end: a, b, empty becomes b, empty, a. List order
    // matters because broadcasts follow it.
    port.DetachLink(&a);
    port.AttachLink(&a);
    EXPECT_EQ(port.LinkList(), (std::vector<TComLink*>{&b, &empty, &a}));
}

TEST(ComLink, HasRxDataLinkFollowsAttachAndDetach) {
    TComPort port;
    TComLink data, signal;
    data.OnLinkRxData = [](TComponent*, const char*, int) {};
    signal.OnLinkCTS = [](TComponent*, bool) {};
    port.AttachLink(&signal);
    // A link with only a CTS callback does not count as a receiver of data.
    EXPECT_FALSE(port.HasRxDataLink());
    port.AttachLink(&data);
    EXPECT_TRUE(port.HasRxDataLink());
    port.DetachLink(&data);
    EXPECT_FALSE(port.HasRxDataLink());
    port.DetachLink(&signal);
    EXPECT_FALSE(port.HasRxDataLink());
}

TEST(ComLink, BroadcastsReachTheMatchingCallbackInAttachOrder) {
    OpenPort port;
    PortRecorder log;
    TComLink first, bare, second;
    log.HookLink(first, "A");
    log.HookLink(second, "B");
    port.AttachLink(&first);
    // Sits between the two recorded links with no callbacks set, so a broadcast has to skip it and
    // still reach the link behind it.
    port.AttachLink(&bare);
    port.AttachLink(&second);
    using S = OpenPort::LinkSignal;
    using E = OpenPort::LinkEvent;
    const std::pair<S, const char*> signals[] = {{S::Connection, "Connection"},
                                                 {S::CTS, "CTS"},
                                                 {S::DSR, "DSR"},
                                                 {S::RLSD, "RLSD"},
                                                 {S::RxActivity, "RxActivity"},
                                                 {S::TxActivity, "TxActivity"}};
    // For CTS the expected lines are "A.CTS 1" and then "B.CTS 1". A callback wired to the wrong
    // signal would show up under another name.
    for (auto [kind, name] : signals) {
        log.Clear();
        port.BroadcastSignal(kind, true);
        EXPECT_EQ(log.Lines(), (Lines{std::string("A.") + name + " 1", std::string("B.") + name + " 1"}));
    }
    const std::pair<E, const char*> events[] = {
        {E::Ring, "Ring"}, {E::TxEmpty, "TxEmpty"}, {E::RxFlag, "RxFlag"}};
    for (auto [kind, name] : events) {
        log.Clear();
        port.BroadcastEvent(kind);
        EXPECT_EQ(log.Lines(), (Lines{std::string("A.") + name, std::string("B.") + name}));
    }
    log.Clear();
    // The explicit length keeps the embedded zero byte and the 'b' after it; building from the
    // literal alone would stop at 'a'.
    const std::string bytes("a\0b", 3);
    port.BroadcastTxData(bytes.data(), 3);
    EXPECT_EQ(log.Lines(), (Lines{"A.TxData " + bytes, "B.TxData " + bytes}));
}

TEST(ComLink, AThrowingCallbackEndsTheBroadcast) {
    OpenPort port;
    int later = 0;
    TComLink thrower, next;
    thrower.OnLinkRing = [](TComponent*) { throw std::runtime_error("boom"); };
    next.OnLinkRing = [&](TComponent*) { ++later; };
    port.AttachLink(&thrower);
    port.AttachLink(&next);
    // The exception passes through the broadcast to its caller, so links attached after the
    // throwing one miss the event.
    EXPECT_THROW(port.BroadcastEvent(OpenPort::LinkEvent::Ring), std::runtime_error);
    EXPECT_EQ(later, 0);
}

TEST(ComPortBinding, BindRebindAndUnbind) {
    TComPort one, two;
    Client client;
    client.PortLink.OnLinkRxData = [](TComponent*, const char*, int) {};
    client.SetComPort(&one);
    EXPECT_EQ(client.ComPort(), &one);
    EXPECT_EQ(one.LinkList(), (std::vector<TComLink*>{&client.PortLink}));
    EXPECT_TRUE(one.HasRxDataLink());
    client.SetComPort(&one); // the same port again: no detach, no second attach
    EXPECT_EQ(one.LinkList().size(), 1u);
    // Rebinding must take the link off the old port before the new one holds it, which also turns
    // off the old port's data flag.
    client.SetComPort(&two);
    EXPECT_TRUE(one.LinkList().empty());
    EXPECT_FALSE(one.HasRxDataLink());
    EXPECT_EQ(two.LinkList(), (std::vector<TComLink*>{&client.PortLink}));
    client.SetComPort(nullptr);
    EXPECT_TRUE(two.LinkList().empty());
    EXPECT_EQ(client.ComPort(), nullptr);
}

TEST(ComPortBinding, ClientDestroyedFirstLeavesThePortsListClean) {
    TComPort port;
    {
        Client client;
        client.SetComPort(&port);
        EXPECT_EQ(port.LinkList().size(), 1u);
    }
    EXPECT_TRUE(port.LinkList().empty());
}

TEST(ComPortBinding, PortDestroyedClosesThenUnbindsEveryClient) {
    auto line = std::make_shared<FakeLine>();
    PortRecorder log;
    Client a(&log), b;
    {
        TComPort port;
        port.SetDeviceFactory(line->Factory());
        port.SetEvents({});
        a.SetComPort(&port);
        b.SetComPort(&port);
        port.SetConnected(true);
        log.Clear();
    }
    EXPECT_EQ(a.ComPort(), nullptr);
    EXPECT_EQ(b.ComPort(), nullptr);
    // Only client a has a log. Its lines prove that the links were still attached while the port
    // closed; unbinding first would have left the log empty.
    EXPECT_EQ(log.Lines(), (Lines{"C.CTS 0", "C.DSR 0", "C.RLSD 0", "C.Connection 0"}));
    EXPECT_FALSE(line->IsOpen());
}

TEST(ComPortBinding, PortOwnedByTheClientsOwner) {
    // The usual layout: a form owns both; the port may go first or last.
    auto* form = new TComponent();
    auto* port = new TComPort(form);
    auto* client = new Client();
    client->SetComPort(port);
    // The port was created with the form as owner, so deleting it here must also remove it from
    // the form, or the final delete would destroy it a second time.
    delete port;
    EXPECT_EQ(client->ComPort(), nullptr);
    delete client;
    delete form;
}
