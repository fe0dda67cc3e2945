// The real program on a virtual X server: what a window manager reads from its window
// decides whether it shows a close button, so that is what is checked, not Qt's flags.
// Needs Xvfb (scripts/deps.sh); skips with the reason when no X server can be started.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <vector>
#include <xcb/xcb.h>

#include "support/PtyPair.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"
#include "support/XvfbServer.h"

namespace {

// Starts the built program against an X server of the test's own and inspects its main window over
// a separate raw XCB connection, so the checks see what the server holds. Each test brings up the
// server, the connection, the ptys and the program in that order, then waits for a mapped window
// with the caption, whose id the later queries use. The order also serves teardown: locals go in
// reverse, so the program is gone before its ptys, the connection and the server. Both tests end
// by asking the window to close and expecting exit code 0.
const char* const kCaption = "DID ezedoza da dedi";

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr std::uint32_t kMwmHintsFunctions = 1u << 0;
// Bits of the second hint word. Close, minimise and move together give 32 + 8 + 4 = 44, with the
// "all" bit clear.
constexpr std::uint32_t kMwmFuncAll = 1u << 0, kMwmFuncResize = 1u << 1, kMwmFuncMove = 1u << 2,
                        kMwmFuncMinimize = 1u << 3, kMwmFuncMaximize = 1u << 4, kMwmFuncClose = 1u << 5;
// WM_NORMAL_HINTS flags.
constexpr std::uint32_t kPMinSize = 1u << 4, kPMaxSize = 1u << 5;

// XCB hands out replies from malloc, so they go back through free. The deleter is a plain function
// pointer, which is why each Reply is built with &std::free. A failed request gives a null reply,
// for which the deleter is not called.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

class XConnection {
public:
    // xcb_connect returns a connection object even when it fails, so a failure shows only through
    // Ok(), and the destructor has to disconnect in either case.
    explicit XConnection(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~XConnection() { xcb_disconnect(c_); }
    bool Ok() const { return xcb_connection_has_error(c_) == 0; }
    xcb_connection_t* Get() const { return c_; }
    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }

    // The 0 lets the server create an atom nobody has used yet. A property the program never set
    // therefore shows up later as an empty property, not as a missing atom.
    xcb_atom_t Atom(const char* name) const {
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(strlen(name)), name), nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // The 64 counts 32-bit units, so at most 256 bytes are read. The callers check the size of the
    // result before they index into it.
    std::vector<std::uint32_t> Words(xcb_window_t w, xcb_atom_t property) const {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                                   nullptr),
            &std::free);
        // A property that does not exist comes back with format 0, so it gives an empty vector
        // just as a failed request does.
        if (!r || r->format != 32) return {};
        auto* data = static_cast<std::uint32_t*>(xcb_get_property_value(r.get()));
        // The value length is in bytes: 36 bytes become 9 words.
        return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(r.get()) / 4);
    }
    std::string Text(xcb_window_t w, xcb_atom_t property) const {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr),
            &std::free);
        if (!r || r->format != 8) return "";
        // The server's text has no terminating zero, so the length must come from the reply.
        return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                           size_t(xcb_get_property_value_length(r.get())));
    }

    // Waits for a window with this name to be mapped (without a window manager, a top-level
    // window is a child of the root). 0 when none came before the deadline.
    xcb_window_t WaitForMappedWindow(const std::string& name, int timeoutMs) {
        // Map events are asked for before the existing windows are listed. In the reverse order, a
        // window mapped between the two steps would appear in neither, and the wait would run to
        // its deadline.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, Root(), XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        const xcb_atom_t netName = Atom("_NET_WM_NAME");
        // Either property may carry the caption, so a match on one of them is enough.
        auto named = [&](xcb_window_t w) {
            return Text(w, netName) == name || Text(w, XCB_ATOM_WM_NAME) == name;
        };
        // It may be mapped already.
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, Root()), nullptr),
                                           &std::free);
        if (tree) {
            xcb_window_t* kids = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                Reply<xcb_get_window_attributes_reply_t> a(
                    xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr),
                    &std::free);
                // A window that is created but not yet mapped is passed over here; its map event
                // is caught in the loop below. The reply is null when the window vanished since
                // the listing.
                if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && named(kids[i])) return kids[i];
            }
        }
        // The deadline is fixed once, so a stream of unrelated events cannot prolong the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // XCB's own queue is emptied before sleeping on the descriptor. Waiting for a reply,
            // as named() does, can already have read events into that queue, and poll() would not
            // report those.
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                // The top bit only marks events sent by another client, so it is masked off before
                // comparing the type.
                const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
                // The window id is copied out because the event is freed before named() makes its
                // requests.
                const xcb_window_t w = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
                std::free(e);
                if (mapped && named(w)) return w;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // Less than a whole millisecond left counts as expired, so poll() below gets a
            // positive timeout, never a negative one that would wait forever. A broken connection
            // ends the wait at once.
            if (left.count() <= 0 || xcb_connection_has_error(c_)) return 0;
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, int(left.count()));
        }
    }

    // What a window manager's close button sends.
    void SendDeleteWindow(xcb_window_t w) {
        // xcb_send_event reads a full 32-byte event, so the structure is zeroed first and the
        // unused data words go out as 0.
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = Atom("WM_PROTOCOLS");
        ev.data.data32[0] = Atom("WM_DELETE_WINDOW");
        ev.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, which is the program under test.
        xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        // Without the flush the request could stay in the output buffer while the test waits for
        // the program to exit.
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
};

// The program copied beside a mac.txt (it reads the file from its own folder), with
// settings of its own that name the test's pty, so it starts without any dialog.
class RealProgram {
public:
    // `program`: lines of the program's own key.
    RealProgram(const std::string& display, const std::string& port, const std::string& program = "") {
        namespace fs = std::filesystem;
        const fs::path exe = folder_.File("mac-writer");
        std::error_code ec;
        // A hard link saves copying the binary, but it cannot cross file systems; then the copy is
        // made instead.
        fs::create_hard_link(MAC_WRITER_PATH, exe, ec);
        if (ec) fs::copy_file(MAC_WRITER_PATH, exe);
        folder_.Write("mac.txt", "001122AABBCC");
        // This path must agree with XDG_CONFIG_HOME set below, or the program would not find these
        // settings.
        fs::create_directories(folder_.File("config/mac-writer"));
        folder_.Write("config/mac-writer/HKEY_LOCAL_MACHINE.reg",
                      "REGEDIT4\n\n" + cport::test::PortSection() + "\n\"Port\"=\"" + port + "\"\n" +
                          (program.empty() ? "" : "\n" + cport::test::ProgramSection() + "\n" + program));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(folder_.File("config")));
        // Together with the forced xcb platform, this keeps a test run from a Wayland desktop on
        // the test's own X server.
        env.remove("WAYLAND_DISPLAY");
        process_.setProcessEnvironment(env);
        // The program's error output joins the test's own, so a failed start can be read in the
        // test log.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // start() does not wait; the tests call waitForStarted() before they look for a window.
        process_.start(QString::fromStdString(exe.string()), {});
    }
    // Matters when a test stops early with the program still up. This body runs before the members
    // are destroyed, so the process has ended before folder_ goes.
    ~RealProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    QProcess& Process() { return process_; }

private:
    TempDir folder_;
    QProcess process_;
};

TEST(MainFormOnX11, WindowManagerOffersCloseAndMinimiseButNotMaximiseAndCloseEndsTheProgram) {
    cport::test::XvfbServer server;
    // A machine without an X server skips the test, but a running server that refuses the
    // connection fails it.
    if (!server.Running()) GTEST_SKIP() << "no X server: " << server.Why();
    XConnection x(server.Display());
    ASSERT_TRUE(x.Ok()) << "cannot connect to " << server.Display();
    cport::test::PtyPair pty;
    RealProgram program(server.Display(), pty.Path());
    ASSERT_TRUE(program.Process().waitForStarted(10000));
    const xcb_window_t window = x.WaitForMappedWindow(kCaption, 30000);
    ASSERT_NE(window, 0u) << "the window did not show";

    const std::vector<std::uint32_t> motif = x.Words(window, x.Atom("_MOTIF_WM_HINTS"));
    ASSERT_GE(motif.size(), 3u);
    ASSERT_TRUE(motif[0] & kMwmHintsFunctions) << "no functions given: the manager would offer all of them";
    const std::uint32_t functions = motif[1];
    EXPECT_FALSE(functions & kMwmFuncAll) << std::hex << functions; // that bit would invert the others
    EXPECT_TRUE(functions & kMwmFuncClose) << std::hex << functions;
    EXPECT_TRUE(functions & kMwmFuncMinimize) << std::hex << functions;
    EXPECT_TRUE(functions & kMwmFuncMove) << std::hex << functions;
    EXPECT_FALSE(functions & kMwmFuncMaximize) << std::hex << functions;
    (void)kMwmFuncResize;

    // Fixed size: minimum and maximum both given and equal.
    const std::vector<std::uint32_t> size = x.Words(window, XCB_ATOM_WM_NORMAL_HINTS);
    // Word 0 holds the flags, words 1 to 4 are old position and size fields, 5 and 6 the minimum
    // width and height, 7 and 8 the maximum. Hence at least nine words.
    ASSERT_GE(size.size(), 9u);
    EXPECT_TRUE((size[0] & kPMinSize) && (size[0] & kPMaxSize));
    EXPECT_EQ(size[5], size[7]);
    EXPECT_EQ(size[6], size[8]);
    EXPECT_EQ(size[5], 935u);

    const std::vector<std::uint32_t> protocols = x.Words(window, x.Atom("WM_PROTOCOLS"));
    const xcb_atom_t deleteWindow = x.Atom("WM_DELETE_WINDOW");
    // Without this atom in the list, a window manager would cut the client's connection instead of
    // sending a close message.
    EXPECT_NE(std::find(protocols.begin(), protocols.end(), deleteWindow), protocols.end());

    // The close button: the program ends normally.
    x.SendDeleteWindow(window);
    ASSERT_TRUE(program.Process().waitForFinished(20000)) << "still running after the close";
    EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.Process().exitCode(), 0);
}

// Eight slots on a 1024 x 768 screen: the whole window is on it, and what it shows is there.
TEST(MainFormOnX11, EightSlotsFitA1024By768Screen) {
    cport::test::XvfbServer server("1024x768x24");
    if (!server.Running()) GTEST_SKIP() << "no X server: " << server.Why();
    XConnection x(server.Display());
    ASSERT_TRUE(x.Ok()) << "cannot connect to " << server.Display();
    // Held by pointer so that each pair stays in place while the vector grows, and declared before
    // the program so that they outlive it.
    std::vector<std::unique_ptr<cport::test::PtyPair>> ptys;
    std::string values = "\"Slots\"=dword:00000008\n";
    for (int n = 1; n <= 8; ++n) {
        ptys.push_back(std::make_unique<cport::test::PtyPair>());
        values += "\"SlotPort" + std::to_string(n) + "\"=\"" + ptys.back()->Path() + "\"\n";
    }
    RealProgram program(server.Display(), ptys.front()->Path(), values);
    ASSERT_TRUE(program.Process().waitForStarted(10000));
    const xcb_window_t window = x.WaitForMappedWindow(kCaption, 30000);
    ASSERT_NE(window, 0u) << "the window did not show";

    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.Get(), xcb_get_geometry(x.Get(), window), nullptr), &std::free);
    ASSERT_TRUE(geometry);
    // The geometry's own position is relative to the parent, which need not be the root, so the
    // corner is translated into root coordinates.
    Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(x.Get(), xcb_translate_coordinates(x.Get(), window, x.Root(), 0, 0),
                                        nullptr),
        &std::free);
    ASSERT_TRUE(at);
    EXPECT_GE(at->dst_x, 0);
    EXPECT_GE(at->dst_y, 0);
    EXPECT_LE(at->dst_x + geometry->width, 1024);
    EXPECT_LE(at->dst_y + geometry->height, 768);

    // The grab: the eight grey "WAITING" bars are painted (a part of the window off the screen
    // or under another would not be).
    const auto grabbed = [&] {
        // The server refuses to read an image from a window partly off the screen; the reply is
        // then null and an empty image is returned.
        Reply<xcb_get_image_reply_t> image(
            xcb_get_image_reply(x.Get(),
                                xcb_get_image(x.Get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              geometry->width, geometry->height, ~0u),
                                nullptr),
            &std::free);
        if (!image) return QImage();
        // This QImage only borrows the reply's buffer, so copy() must detach the pixels before the
        // reply is freed on return.
        return QImage(xcb_get_image_data(image.get()), geometry->width, geometry->height,
                      QImage::Format_RGB32)
            .copy();
    };
    // Gives the largest number of exactly #707070 pixels found in one row. Three bars of 240 reach
    // only 720, below the limit of 800, while four reach 960 less what their text covers. An empty
    // image gives 0.
    auto greyColumns = [](const QImage& image) {
        int runs = 0;
        for (int y = 0; y < image.height(); ++y) {
            int row = 0;
            for (int x = 0; x < image.width(); ++x)
                row += image.pixel(x, y) == qRgb(0x70, 0x70, 0x70) ? 1 : 0;
            runs = std::max(runs, row);
        }
        return runs;
    };
    // A mapped window may not be painted yet, so the grab is repeated for up to 20 seconds until
    // the bars appear.
    QImage picture;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        picture = grabbed();
        if (greyColumns(picture) > 4 * 200) break; // four bars of a row, each some 240 pixels wide
        // With no descriptors to watch, this poll is just a 100 ms pause.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 100);
    }
    ASSERT_FALSE(picture.isNull());
    // Saved before the last check, so the picture is there to look at when that check fails.
    picture.save("slots-x11-1024x768.png");
    EXPECT_GT(greyColumns(picture), 4 * 200) << "see slots-x11-1024x768.png";
    x.SendDeleteWindow(window);
    ASSERT_TRUE(program.Process().waitForFinished(20000)) << "still running after the close";
    EXPECT_EQ(program.Process().exitCode(), 0);
}

} // namespace
