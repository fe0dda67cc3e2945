/*
 * Starts cupsd as a child on a configuration written into a fresh temporary folder, and hands back
 * what its queues print. The constructor writes the files, sets an inotify watch on the out
 * folder, forks, and returns once the socket accepts. A queue prints into a file in out; closing
 * that file raises an event, which NextJob counts in closes_ under the file's name. The destructor
 * stops the child before it removes the folder.
 */
#include "support/CupsServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The filter line accepts PDF as it is, so a job reaches its file as PDF. Sizes are in points: 50
// mm / 25.4 * 72 = 141.7.
const char* const kPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LABEL.PPD"
*Manufacturer: "Test"
*Product: "(Label file)"
*ModelName: "Label file"
*ShortNickName: "Label file"
*NickName: "Label file"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*cupsFilter: "application/pdf 0 gziptoany"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Label
*PageSize Label/Label 50x25mm: "<</PageSize[141.7 70.9]>>setpagedevice"
*CloseUI: *PageSize
*DefaultPageRegion: Label
*DefaultImageableArea: Label
*ImageableArea Label/Label 50x25mm: "0 0 141.7 70.9"
*DefaultPaperDimension: Label
*PaperDimension Label/Label 50x25mm: "141.7 70.9"
)ppd";

void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A socket file that does not exist yet and a refused connection both give false, so this can be
// polled from before cupsd has created its socket.
bool Accepts(const std::string& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and the copy leaves its last byte alone, so the path stays
    // null-terminated.
    socket.copy(addr.sun_path, sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

CupsServer::CupsServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cport-cups-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real name afterwards. It creates the
    // folder with mode 0700; the chmod below opens it so that filters running as another user can
    // reach the folders inside.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    socket_ = folder_ + "/cups.sock";
    for (const char* sub : {"spool", "cache", "state", "tmp", "out", "ppd", "log"})
        std::filesystem::create_directories(folder_ + "/" + sub);
    ::chmod(folder_.c_str(), 0755);
    // Stays empty for an ordinary user, and then no User or Group line goes into the
    // configuration.
    std::string user;
    if (::geteuid() == 0) {
        // cupsd refuses to run its filters as root.
        const passwd* lp = ::getpwnam("lp");
        if (!lp) throw std::runtime_error("running as root needs the lp user (installed with CUPS)");
        for (const char* sub : {"spool", "cache", "tmp", "out"})
            if (::chown((folder_ + "/" + sub).c_str(), lp->pw_uid, lp->pw_gid) != 0)
                throw std::runtime_error("chown failed");
        user = "User lp\nGroup lp\n";
    }
    Write(folder_ + "/cups-files.conf",
          "ServerRoot " + folder_ + "\nRequestRoot " + folder_ + "/spool\nCacheDir " + folder_ +
              "/cache\nStateDir " + folder_ + "/state\nTempDir " + folder_ +
              "/tmp\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nAccessLog " + folder_ +
              "/log/access_log\nErrorLog " + folder_ + "/log/error_log\nPageLog " + folder_ +
              "/log/page_log\nPrintcap " + folder_ + "/printcap\nFileDevice Yes\n" + user);
    // No authentication and an open policy let Admin run lpadmin without a password prompt.
    Write(folder_ + "/cupsd.conf", "Listen " + socket_ +
                                       "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                       "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                       "</Policy>\n");
    Write(folder_ + "/label.ppd", kPpd);
    ::setenv("CUPS_SERVER", socket_.c_str(), 1);
    // The watch exists before cupsd does, so no finished job can come too early to be seen.
    // Close-on-exec keeps the descriptor out of cupsd.
    notify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify_ < 0 || ::inotify_add_watch(notify_, (folder_ + "/out").c_str(), IN_CLOSE_WRITE) < 0)
        throw std::runtime_error("inotify failed");

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        std::FILE* log = std::fopen((folder_ + "/log/cupsd.out").c_str(), "a");
        if (log) {
            ::dup2(::fileno(log), 1);
            ::dup2(::fileno(log), 2);
        }
        // With -f cupsd stays in the foreground, so pid_ remains the server itself for later
        // signals and waitpid. If it cannot be executed, the child ends with 127 and the parent's
        // loop notices.
        const std::string conf = folder_ + "/cupsd.conf", files = folder_ + "/cups-files.conf";
        ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
        ::_exit(127);
    }
    // cupsd tells no one when it is ready; its socket accepting is the sign.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Accepts(socket_)) {
        int status = 0;
        // WNOHANG only looks: a cupsd that has ended, over a bad configuration for example, is
        // reported at once instead of after 20 seconds.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("cupsd ended at start; see " + folder_ + "/log");
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("cupsd did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CupsServer::~CupsServer() {
    Stop();
    if (notify_ >= 0) ::close(notify_);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

// args goes to the shell as it stands, so one string can carry several arguments and the caller
// must quote what the shell would interpret. Output is appended to log/admin.out.
void CupsServer::Admin(const std::string& program, const std::string& args) const {
    const std::string command = program + " " + args + " >>" + folder_ + "/log/admin.out 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
}

// The name serves for both queue and file: queue "a" prints to out/a.pdf, which is the name
// NextJob derives again. -E after -p enables the queue and lets it accept jobs.
std::string CupsServer::AddFileQueue(const std::string& name) {
    const std::string path = folder_ + "/out/" + name + ".pdf";
    Admin("lpadmin", "-p " + name + " -E -v file://" + path + " -P " + folder_ + "/label.ppd");
    return path;
}

// Events of other queues that are read while waiting stay counted in closes_, so a later call for
// them returns without waiting. After two closes of a.pdf and one of b.pdf, NextJob("a") leaves a
// count of 1 for each. The bytes are those the file holds at the moment of the call.
std::string CupsServer::NextJob(const std::string& queue, int timeoutMs) {
    const std::string name = queue + ".pdf";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (closes_[name] == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return "";
        pollfd p{notify_, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the loop's head, where the time left is
        // worked out anew and decides.
        if (::poll(&p, 1, int(left)) <= 0) continue;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = ::read(notify_, buf, sizeof buf);
        // One read can bring several events, each a 16-byte header followed by len bytes of padded
        // name; with len 16 the next one starts 32 bytes on. A failed read gives -1 and the loop
        // does not run.
        for (ssize_t i = 0; i < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
            // Events that carry no name, such as a queue overflow, have len 0 and are not counted.
            if (e->len) ++closes_[e->name];
            i += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    --closes_[name];
    std::ifstream in(folder_ + "/out/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void CupsServer::Pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void CupsServer::Resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// A process stopped by Pause would not act on SIGTERM until continued, hence SIGCONT first.
// waitpid reaps the child, and pid_ = -1 turns further calls of Stop, Pause and Resume into
// no-ops, so the destructor may follow an explicit Stop.
void CupsServer::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}
