#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/OpenRefusal.h"
#include "platform/EComPort.h"
#include "port/ComPort.h"
#include "support/OpenError.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

// A refused open says what to do about it, after the designed text and code. Permission cases run as the
// unprivileged user "nobody" (root opens everything): this program runs itself again through runuser with
// the device to try in its environment.
using namespace cport;
using cport::test::OpenError;
using cport::test::PtyPair;

namespace {

const char* kChildPath = "CPORT_OPEN_REFUSAL_PATH";

// Runs `command`, giving its standard output and error; `status` gets the exit status.
std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    status = pclose(p);
    return out;
}

std::string SelfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

gid_t GroupId(const char* name) {
    group* g = getgrnam(name);
    return g ? g->gr_gid : gid_t(-1);
}

} // namespace

// The other half of OpenRefusal.PermissionExplained: started by it as another user.
TEST(OpenRefusalChild, PrintsTheOpenError) {
    const char* path = std::getenv(kChildPath);
    if (!path) GTEST_SKIP() << "started by OpenRefusal.PermissionExplained only";
    if (std::getenv("CPORT_OPEN_REFUSAL_FILE")) {
        // A plain file, opened as the MAC file is.
        const int fd = open(path, O_RDWR | O_CLOEXEC);
        const int err = errno;
        std::printf("<<%s>>\n", fd >= 0 ? "opened" : ExplainOpenRefusal(path, err, false).c_str());
        return;
    }
    if (std::getenv("CPORT_OPEN_REFUSAL_TWICE")) {
        // Two tries: the refusal's note comes once.
        for (int i = 0; i < 2; ++i) {
            TComPort port;
            port.SetPort(path);
            try {
                port.SetConnected(true);
                std::printf("<<opened>>\n");
            } catch (const EComPort& e) {
                std::printf("<<%s>>\n", e.what());
            }
        }
        return;
    }
    std::printf("<<%s>>\n", OpenError(path).c_str());
}

TEST(OpenRefusal, PermissionExplained) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the device to another user";
    ASSERT_EQ(getpwnam("nobody") != nullptr, true);
    const gid_t tty = GroupId("tty"), nogroup = GroupId("nogroup");
    ASSERT_NE(tty, gid_t(-1));
    ASSERT_NE(nogroup, gid_t(-1)); // nobody's own group

    struct Case {
        const char* what;
        gid_t group;
        mode_t mode;
        const char* runuserGroup; // runuser -g: the session without nobody's own group
        std::string expected;
    } cases[] = {
        {"not in the group", tty, 0660, nullptr,
         "user \"nobody\" is not in the group \"tty\". Add it with \"sudo adduser nobody tty\", then log out "
         "and log in again."},
        {"in the group, but not in this session", nogroup, 0660, "tty",
         "user \"nobody\" was added to the group \"nogroup\" after this login session began. Log out and log "
         "in again."},
        {"the group may not open it", nogroup, 0600, nullptr,
         "may not be opened by its group either: a udev rule must give the group \"nogroup\" read and write "
         "access."},
        {"root's alone", 0, 0600, nullptr,
         "may be opened by root alone: a udev rule must give it a group of its own with read and write "
         "access "
         "(GROUP=\"dialout\", MODE=\"0660\"), and user \"nobody\" must be in that group."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyPair pty;
        ASSERT_EQ(chown(pty.Path().c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(pty.Path().c_str(), c.mode), 0);
        std::string command = std::string("env ") + kChildPath + "=" + pty.Path() + " runuser -u nobody";
        if (c.runuserGroup) command += std::string(" -g ") + c.runuserGroup;
        command += " -- " + SelfPath() + " --gtest_filter=OpenRefusalChild.*";
        int status = -1;
        const std::string out = RunCommand(command, status);
        EXPECT_EQ(status, 0) << out;
        const size_t from = out.find("<<"), to = out.find(">>");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << out;
        const std::string message = out.substr(from + 2, to - from - 2);
        // The designed text and code first, the explanation on a line of its own.
        EXPECT_EQ(message.rfind("Unable to open com port (win error code: 5)\n" + pty.Path() + " (crw", 0),
                  0u)
            << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

TEST(OpenRefusal, BusyPortNamesTheHolder) {
    PtyPair pty;
    // Reached through a link, as a stable name would be: the holder has the device itself.
    TempDir dir;
    const std::string link = dir.File("usb-Adapter-if00-port0");
    std::filesystem::create_symlink(pty.Path(), link);

    // flock(1) takes the lock, says so, then holds it until its input ends.
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execlp("flock", "flock", link.c_str(), "-c", "echo locked; exec cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // What the holder wrote, up to and with `until`; "" when it ends or stays silent.
    auto heard = [&](const std::string& until) {
        std::string got;
        pollfd pfd{out[0], POLLIN, 0};
        char c;
        while (got.size() < until.size() ||
               got.compare(got.size() - until.size(), until.size(), until) != 0) {
            if (poll(&pfd, 1, 10000) != 1 || read(out[0], &c, 1) != 1) return std::string();
            got += c;
        }
        return got;
    };
    ASSERT_EQ(heard("locked\n"), "locked\n") << "flock never took the lock";
    // The shell says "locked" before it becomes cat: cat's echo shows it has.
    ASSERT_EQ(write(in[1], "cat?\n", 5), 5);
    ASSERT_EQ(heard("cat?\n"), "cat?\n");

    const std::string message = OpenError(link);
    EXPECT_EQ(message.rfind("Unable to open com port (win error code: 5)\n" + link +
                                " is in use by flock (pid " + std::to_string(holder) + ")",
                            0),
              0u)
        << message;
    // The holder's command, which has the device open too, is named after it; this program is not.
    EXPECT_NE(message.find("cat (pid "), std::string::npos) << message;
    EXPECT_EQ(message.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << message;

    close(in[1]);
    close(out[0]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(OpenError(link), "opened");
}

// The MAC file of an installed station belongs to its group: a user outside it is told to join. A file of
// the user's own that its mode shuts out gets the owner's fix instead.
TEST(OpenRefusal, AFileTellsWhoMayOpenItAndHowToJoinThem) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    const gid_t tty = GroupId("tty"), nogroup = GroupId("nogroup");
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(tty, gid_t(-1));
    ASSERT_NE(nogroup, gid_t(-1));
    ASSERT_NE(nobody, nullptr);
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string file = dir.File("mac.txt");
    const struct {
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string expected;
    } cases[] = {
        {0, tty, 0660,
         " (-rw-rw----, owner root, group tty): user \"nobody\" is not in the group \"tty\". Add it with "
         "\"sudo adduser nobody tty\", then log out and log in again."},
        {nobody->pw_uid, nogroup, 0000,
         " (----------, owner nobody, group nogroup) may not be read and written even by its owner "
         "\"nobody\": \"chmod u+rw " +
             file + "\" gives that back."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        dir.Write("mac.txt", "001122000000");
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        int status = -1;
        const std::string out =
            RunCommand(std::string("env CPORT_OPEN_REFUSAL_FILE=1 ") + kChildPath + "=" + file +
                           " runuser -u nobody -- " + SelfPath() + " --gtest_filter=OpenRefusalChild.*",
                       status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("<<" + file + c.expected + ">>"), std::string::npos) << out;
    }
}

// A port that is not there says so, by its name, after the designed text and code.
TEST(OpenRefusal, AMissingPortIsNamed) {
    TempDir dir;
    const std::string link = dir.File("usb-Adapter-if00-port0");
    std::filesystem::create_symlink("/dev/cport-no-such-tty", link);
    EXPECT_EQ(
        OpenError("/dev/cport-no-such-tty"),
        "Unable to open com port (win error code: 2)\n/dev/cport-no-such-tty does not exist: the adapter is "
        "not plugged in, or the port's name is wrong.");
    EXPECT_EQ(OpenError(link),
              "Unable to open com port (win error code: 2)\n" + link +
                  " leads to /dev/cport-no-such-tty, which does not exist: the adapter is not "
                  "plugged in.");
    EXPECT_EQ(OpenError("/dev/null"),
              "Unable to open com port (win error code: 1)\n/dev/null is not a serial device.");
}

// A user who is not root cannot see other users' programs: a port such a program holds is refused with
// that said once, not at every try; an open that works says nothing of it.
TEST(OpenRefusal, UnseenHoldersAreMentionedOnceAndOnlyWhenRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hold the port as another user";
    PtyPair pty;
    ASSERT_EQ(chmod(pty.Path().c_str(), 0666), 0);
    const std::string command = std::string("env CPORT_OPEN_REFUSAL_TWICE=1 ") + kChildPath + "=" +
                                pty.Path() + " runuser -u nobody -- " + SelfPath() +
                                " --gtest_filter=OpenRefusalChild.*";
    int status = -1;
    std::string out = RunCommand(command, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("could not be checked"), std::string::npos) << out;
    EXPECT_NE(out.find("<<opened>>\n<<opened>>"), std::string::npos) << out;

    // This process (root) keeps the tty to itself; nobody cannot look into root's descriptors.
    const int held = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(ioctl(held, TIOCEXCL), 0);
    out = RunCommand(command, status);
    ioctl(held, TIOCNXCL);
    close(held);
    EXPECT_EQ(status, 0) << out;
    const std::string busy =
        "Unable to open com port (win error code: 5)\n" + pty.Path() + " is in use by another program.";
    const std::string note = " " + pty.Path() +
                             " could not be checked for other programs that have it open: processes of other "
                             "users can only be looked into by root.";
    EXPECT_NE(out.find("<<" + busy + note + ">>\n<<" + busy + ">>"), std::string::npos) << out;
}
