// Raw ZPL to a label printer: a listener on 127.0.0.1 plays the printer and checks the
// job's fields; printers that are absent, refuse or stall end in an error within the
// label's time; the spooler gives up a stuck label and goes on with the next.
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "label/ELabel.h"
#include "label/LabelPlan.h"
#include "label/LabelSpooler.h"
#include "label/RawPrinter.h"
#include "label/Zpl.h"
#include "label/ZplOutput.h"
#include "platform/MainThread.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

namespace {

// A printer's raw port on 127.0.0.1: takes connections once Open() is called (before that
// they wait in a full queue, as with a printer that stalls), reads each job to its end.
class PrinterPort {
public:
    PrinterPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 0);
    }
    ~PrinterPort() {
        ::shutdown(fd_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        ::close(fd_);
        if (filler_ >= 0) ::close(filler_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // One connection that nobody accepts fills the queue: the next connect waits.
    void Stall() {
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        ASSERT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }

    // Returns once the queue has room again: a connect refused while it was full is tried
    // again by the kernel only a second later.
    void Open() {
        if (filler_ >= 0) ::close(filler_); // it is taken first and ends at once
        const bool stalled = filler_ >= 0;
        filler_ = -1;
        acceptor_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                {
                    std::lock_guard lock(m_);
                    ++accepted_;
                    cv_.notify_all();
                }
                std::string job;
                char buf[4096];
                for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
                    job.append(buf, size_t(n));
                ::close(c);
                std::lock_guard lock(m_);
                if (!job.empty()) jobs_.push_back(job);
                cv_.notify_all();
            }
        });
        std::unique_lock lock(m_);
        if (stalled) cv_.wait(lock, [&] { return accepted_ > 0; });
    }

    // The n-th job (from 1), "" when it does not come in time.
    std::string Job(size_t n, int timeoutMs = 10000) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return jobs_.size() >= n; });
        return jobs_.size() >= n ? jobs_[n - 1] : "";
    }

private:
    int fd_ = -1;
    int filler_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> jobs_;
    int accepted_ = 0;
};

TLabelContent Content(const std::string& digits) {
    return {digits, "SN^4711~x", "line3", "2026-12-15"};
}

long MsSince(Clock::time_point start) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

} // namespace

// The job the printer gets: one label, the printer's own codes with the digits in ^FD at
// the spots the picture has them, texts with the command characters escaped.
TEST(LabelZpl, APrinterPortGetsOneLabelWithBothCodesHoldingTheDigits) {
    PrinterPort printer;
    printer.Open();
    TLabelLayout layout;
    TZplOutput out(layout, printer.Address(), 2000);
    EXPECT_EQ(out.Print(Content("00FF0A0B0C0D")), "ZPL to " + printer.Address());
    const std::string job = printer.Job(1);
    const TLabelPlan plan = PlanLabel(layout, Content("00FF0A0B0C0D"));

    EXPECT_EQ(job.rfind("^XA", 0), 0u) << job;
    EXPECT_THAT(job, HasSubstr("^XZ"));
    EXPECT_THAT(job, HasSubstr("^PW400\n^LL200"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        job, m, std::regex(R"(\^FO(\d+),(\d+)\^BY2,3,(\d+)\^BCN,\3,N,N,N,A\^FD([^^]*)\^FS)")))
        << job;
    EXPECT_EQ(m[4], "00FF0A0B0C0D");
    EXPECT_EQ(std::stoi(m[1]), plan.bar.x);
    EXPECT_EQ(std::stoi(m[2]), plan.bar.y);
    ASSERT_TRUE(std::regex_search(job, m, std::regex(R"(\^FO(\d+),(\d+)\^BQN,2,3\^FDMA,([^^]*)\^FS)")))
        << job;
    EXPECT_EQ(m[3], "00FF0A0B0C0D");
    EXPECT_EQ(std::stoi(m[1]), plan.qr.x);
    EXPECT_THAT(job, HasSubstr("^FH_^FD00:FF:0A:0B:0C:0D^FS"));
    EXPECT_THAT(job, HasSubstr("^FDID SN_5E4711_7Ex^FS")); // ^ and ~ would end the field
    EXPECT_THAT(job, HasSubstr("^FDline3^FS"));
    EXPECT_THAT(job, HasSubstr("^FD2026-12-15^FS"));
}

// Absent, refusing and stalling printers all end in an error, each within the time given.
TEST(LabelZpl, APrinterThatIsAbsentRefusesOrStallsGivesAnErrorInBoundedTime) {
    TempDir dir;
    const std::string zpl = LabelZpl(PlanLabel(TLabelLayout{}, Content("001122AABBCD")));
    int closedPort = 0;
    {
        PrinterPort gone; // bound, then closed: nobody listens there
        closedPort = std::stoi(gone.Address().substr(10));
    }
    PrinterPort stalled;
    stalled.Stall();
    const std::string fifo = dir.File("lp0");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::function<void()> send;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"refused", [&] { SendToPrinterHost("127.0.0.1:" + std::to_string(closedPort), zpl, 300); },
         "refused"},
        {"stalled connect", [&] { SendToPrinterHost(stalled.Address(), zpl, 300); },
         "did not answer within 300 ms"},
        {"no such host", [&] { SendToPrinterHost("printer.invalid", zpl, 300); }, "printer.invalid"},
        {"no device", [&] { SendToPrinterFile(dir.File("usb/lp9"), zpl, 300); }, "No such file"},
        {"nobody reads the device", [&] { SendToPrinterFile(fifo, zpl, 300); }, "nobody is reading it"},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        try {
            c.send();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ELabel& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.name;
        }
        EXPECT_LT(MsSince(start), 2000) << c.name;
    }

    // A device that takes nothing more: its buffer is full and nobody drains it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string block(65536, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    const auto start = Clock::now();
    try {
        SendToPrinterFile(fifo, zpl, 300);
        ADD_FAILURE() << "a full device took the label";
    } catch (const ELabel& e) {
        EXPECT_THAT(e.what(), HasSubstr("took no data for 300 ms"));
    }
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(MsSince(start), 2000);
    ::close(filler);
    ::close(reader);
}

// A label stuck longer than its time is reported failed when the time is up, and the
// labels after it still print; results come in the order submitted.
TEST(LabelSpooler, AStuckLabelIsGivenUpInTimeAndTheNextOnePrints) {
    PrinterPort printer;
    printer.Stall();
    // The output itself would wait 20 s; the spooler gives each label 300 ms.
    auto output = std::make_shared<TZplOutput>(TLabelLayout{}, printer.Address(), 20000);
    std::vector<TLabelResult> results;
    TLabelSpooler spooler(output, 300, [&](const TLabelResult& r) { results.push_back(r); });
    const auto start = Clock::now();
    spooler.Submit(Content("000000000001"));
    EXPECT_EQ(spooler.Pending(), 1u);
    ASSERT_TRUE(cport::ServeUntil([&] { return results.size() >= 1; }, std::chrono::seconds(5)));
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_FALSE(results[0].printed);
    EXPECT_EQ(results[0].content.digits, "000000000001");
    EXPECT_THAT(results[0].error, HasSubstr("no result within 300 ms"));

    // The printer is back while the first label's worker is still stuck in it.
    printer.Open();
    spooler.Submit(Content("000000000002"));
    spooler.Drain();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1].printed) << results[1].error;
    EXPECT_EQ(results[1].content.digits, "000000000002");
    EXPECT_EQ(spooler.Pending(), 0u);
    // Both reached the printer in the end: the given-up one late.
    std::string jobs = printer.Job(1) + printer.Job(2);
    EXPECT_THAT(jobs, HasSubstr("^FD000000000001^FS"));
    EXPECT_THAT(jobs, HasSubstr("^FD000000000002^FS"));
}
