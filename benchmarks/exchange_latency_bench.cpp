// Exchange latency over a pty: from the device writing "R" to the first configuration byte
// arriving at the device, over 1000 exchanges. "ours" is the real main window (offscreen)
// with its port, packet detector and MAC exchange; the reference is a minimal C loop
// (poll, read, write) doing the same exchange in the same run.
//
// Before each "S" the window makes the reservation durable (a record line and mac.txt, each
// flushed to disk), so the reference does the same two flushes outside its measured path too.
// Waiting on the disk leaves the CPUs idle, and on a virtual machine the wake-ups that follow
// cost tens of microseconds each: a reference that never idles would compare the machine's
// state rather than the two programs. The bare loop's figures are printed for the record.
#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/MainForm.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "station/MacFile.h"

namespace {

constexpr int kExchanges = 1000;
constexpr int kWarmUp = 20;
const std::string kConfig = "001122000000\r\nconfiguration data for the device\r\n";

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "exchange-latency: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("write");
        data += n;
        size -= size_t(n);
    }
}

// Reads at least one byte, waiting for it with poll; false on timeout.
bool ReadSome(int fd, std::string& into, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return false;
        if (r < 0) Fail("poll");
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) Fail("read");
        into.append(buf, size_t(n));
        return true;
    }
}

// The device end: waits for "S", answers "R" and times the first configuration byte.
class Device {
public:
    Device() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) || unlockpt(master_)) Fail("posix_openpt");
        path_ = ptsname(master_);
        // Held open so the master never sees a hang-up between the tool's opens.
        hold_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (hold_ < 0 || tcgetattr(hold_, &t)) Fail("open " + path_);
        cfmakeraw(&t);
        tcsetattr(hold_, TCSANOW, &t);
    }
    ~Device() {
        close(hold_);
        close(master_);
    }
    const std::string& Path() const { return path_; }

    // Runs `count` exchanges; after each one `next` is called to start the following one.
    std::vector<double> Run(int count, const std::function<void()>& next) {
        std::vector<double> us;
        std::string in;
        for (int i = 0; i < count; ++i) {
            size_t s;
            while ((s = in.find('S')) == std::string::npos) {
                in.clear();
                if (!ReadSome(master_, in, 10000)) Fail("no \"S\" from the tool");
            }
            in.erase(0, s + 1);
            const long long t0 = NowNs();
            WriteAll(master_, "R", 1);
            while (in.empty())
                if (!ReadSome(master_, in, 10000)) Fail("no configuration data after \"R\"");
            const long long t1 = NowNs();
            us.push_back(double(t1 - t0) / 1000.0);
            while (in.size() < kConfig.size())
                if (!ReadSome(master_, in, 10000)) Fail("configuration data cut short");
            in.erase(0, kConfig.size());
            next();
        }
        return us;
    }

private:
    int master_ = -1;
    int hold_ = -1;
    std::string path_;
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

std::vector<double> Measured(const std::vector<double>& all) {
    return std::vector<double>(all.begin() + kWarmUp, all.end());
}

// The reservation's disk writes before "S": a line appended to a record and the next
// address written over the old one, each flushed as the window flushes them.
class Reservation {
public:
    Reservation() {
        dir_ = (std::filesystem::temp_directory_path() / "exchange-reference-XXXXXX").string();
        if (!mkdtemp(dir_.data())) Fail("mkdtemp");
        record_ = open((dir_ + "/mac-record.csv").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        mac_ = open((dir_ + "/mac.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (record_ < 0 || mac_ < 0) Fail("open " + dir_);
        WriteAll(mac_, kConfig.data(), kConfig.size());
    }
    ~Reservation() {
        close(record_);
        close(mac_);
        std::filesystem::remove_all(dir_);
    }
    void Make() {
        static const std::string line =
            "2026-01-01T00:00:00.000Z,host,/dev/pts/0,001122000000,reserved,0,52,\n";
        WriteAll(record_, line.data(), line.size());
        if (fdatasync(record_)) Fail("fdatasync");
        if (pwrite(mac_, kConfig.data(), 12, 0) != 12 || fdatasync(mac_)) Fail("mac.txt");
    }

private:
    std::string dir_;
    int record_ = -1;
    int mac_ = -1;
};

// The reference tool: a plain loop over the device side of the pty.
std::vector<double> RunReference(bool reserve) {
    Device device;
    Reservation reservation;
    int fd = open(device.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t)) Fail("open reference side");
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    std::thread tool([&] {
        std::string in;
        for (int i = 0; i < kExchanges + kWarmUp; ++i) {
            if (reserve) reservation.Make();
            WriteAll(fd, "S", 1);
            while (in.find('R') == std::string::npos)
                if (!ReadSome(fd, in, 10000)) Fail("reference: no \"R\"");
            in.clear();
            WriteAll(fd, kConfig.data(), kConfig.size());
        }
    });
    std::vector<double> us = device.Run(kExchanges + kWarmUp, [] {});
    tool.join();
    close(fd);
    return Measured(us);
}

// The real window: its settings name the pty, mac.txt lies in a private folder, and each
// exchange is started by pressing "MAC입력" on the UI thread.
std::vector<double> RunOurs() {
    namespace fs = std::filesystem;
    Device device;
    std::string dir = (fs::temp_directory_path() / "exchange-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) Fail("mkdtemp");
    fs::create_directories(dir + "/config/mac-writer");
    std::ofstream(dir + "/config/mac-writer/HKEY_LOCAL_MACHINE.reg")
        << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort]\n\"Port\"=\"" << device.Path()
        << "\"\n\"BaudRate\"=\"57600\"\n\"StopBits\"=\"1\"\n\"DataBits\"=\"8\"\n\"Parity\"=\"None\"\n"
           "\"FlowControl\"=\"None\"\n";
    std::ofstream(dir + "/mac.txt", std::ios::binary) << kConfig;
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    OverrideProgramFolder(dir);

    std::vector<double> us;
    {
        TMainForm form;
        form.show();
        // The window opens its port when it is first activated.
        QElapsedTimer waited;
        waited.start();
        QTimer tick;
        tick.start(20);
        while (!form.ComPort->Connected() && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!form.ComPort->Connected()) Fail("the window did not open " + device.Path());
        auto press = [&form] { QMetaObject::invokeMethod(&form, [&form] { form.ToolButton1Click(); }); };
        std::thread deviceThread([&] {
            int left = kExchanges + kWarmUp;
            us = device.Run(kExchanges + kWarmUp, [&] {
                if (--left > 0)
                    press();
                else
                    QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); });
            });
        });
        press();
        QApplication::exec();
        deviceThread.join();
        form.close();
    }
    fs::remove_all(dir);
    return Measured(us);
}

} // namespace

int main(int argc, char** argv) {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    cport::InstallQtPlatform();
    const std::vector<double> bare = RunReference(false);
    const std::vector<double> reference = RunReference(true);
    const std::vector<double> ours = RunOurs();
    const double oursMedian = Percentile(ours, 0.5), refMedian = Percentile(reference, 0.5);
    std::printf("exchange-latency: ratio %.3f (ours %.1f us, reference %.1f us)\n", refMedian / oursMedian,
                oursMedian, refMedian);
    std::printf("exchange-latency p99: ours %.1f us, reference %.1f us\n", Percentile(ours, 0.99),
                Percentile(reference, 0.99));
    std::printf("exchange-latency bare loop (no disk writes before \"S\"): median %.1f us, p99 %.1f us\n",
                Percentile(bare, 0.5), Percentile(bare, 0.99));
    return 0;
}
