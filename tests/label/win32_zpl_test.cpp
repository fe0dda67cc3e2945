// Labels as ZPL on Windows: a printer's port served by the test over Winsock, and the
// errors of an absent printer, each within the time given.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "label/ELabel.h"
#include "label/LabelPlan.h"
#include "label/RawPrinter.h"
#include "label/Zpl.h"
#include "label/ZplOutput.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

namespace {

// A printer's port on the loopback: takes one job and hands it over.
class PrinterPort {
public:
    PrinterPort() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        int len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listener_, 1);
    }
    ~PrinterPort() {
        Close();
        ::WSACleanup();
    }
    void Close() {
        if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The bytes of the next connection, until its sender ends it.
    std::future<std::string> NextJob() {
        return std::async(std::launch::async, [this] {
            SOCKET c = ::accept(listener_, nullptr, nullptr);
            std::string job;
            char buf[4096];
            for (int n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
                job.append(buf, std::size_t(n));
            ::closesocket(c);
            return job;
        });
    }

private:
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
};

TLabelContent Content(const std::string& digits) {
    return {digits, "SN^4711~x", "line3", "2026-12-15"};
}

} // namespace

TEST(Win32Zpl, APrinterPortGetsTheWholeLabel) {
    PrinterPort printer;
    auto job = printer.NextJob();
    TLabelLayout layout;
    TZplOutput out(layout, printer.Address(), 5000);
    EXPECT_EQ(out.Print(Content("00FF0A0B0C0D")), "ZPL to " + printer.Address());
    ASSERT_EQ(job.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(job.get(), LabelZpl(PlanLabel(layout, Content("00FF0A0B0C0D"))));
}

TEST(Win32Zpl, AnAbsentPrinterGivesAnErrorInBoundedTime) {
    TempDir dir;
    std::string closed;
    {
        PrinterPort gone; // bound, then closed: nobody listens there
        closed = gone.Address();
    }
    const std::string zpl = LabelZpl(PlanLabel(TLabelLayout{}, Content("001122AABBCD")));
    struct Case {
        const char* name;
        std::function<void()> send;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"nobody listens", [&] { SendToPrinterHost(closed, zpl, 1000); }, "the printer at " + closed},
        {"no such host", [&] { SendToPrinterHost("printer.invalid", zpl, 1000); }, "printer.invalid"},
        {"no device", [&] { SendToPrinterFile(dir.File("usb/lp9"), zpl, 1000); },
         "the printer " + dir.File("usb/lp9")},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        try {
            c.send();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ELabel& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.name;
        }
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000)
            << c.name;
    }
}
