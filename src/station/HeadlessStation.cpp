#include "station/HeadlessStation.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <regex>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "device/PortWatch.h"
#include "device/PosixSerialDevice.h"
#include "ledger/LedgerSettings.h"
#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/MainThread.h"
#include "port/ComDataPacket.h"
#include "port/ComLink.h"
#include "port/ComPort.h"
#include "port/SettingText.h"
#include "station/ConsoleLines.h"
#include "station/DeviceCheck.h"
#include "station/LedgerSource.h"
#include "station/MacExchange.h"
#include "station/MacFileSource.h"
#include "station/ProductionRecord.h"
#include "station/StationPort.h"

namespace {

// Where the window keeps its port settings.

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

std::string JsonNumber(double ms) {
    if (ms < 0) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", ms);
    return buf;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string JsonStringOrNull(const std::string& text) {
    return text.empty() ? "null" : JsonString(text);
}

std::string Trimmed(std::string line) {
    while (!line.empty() && (line.front() == '\r' || line.front() == '\n'))
        line.erase(0, 1);
    return line;
}

int BaudIndexFor(int rate) {
    for (int b = cport::br110; b <= cport::br256000; ++b)
        if (cport::BaudRateText(cport::TBaudRate(b)) == std::to_string(rate)) return b;
    return -1;
}

} // namespace

void BlockStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

class THeadlessStation::Impl : public TMacExchangeHost, private TDeviceCheckHost {
public:
    explicit Impl(TStationSetup setup) : setup_(std::move(setup)), o_(setup_.options) {}

    ~Impl() {
        closing_ = true;
        watch_.reset();
        if (port_ && port_->Connected()) cport::Guarded([this] { port_->SetConnected(false); });
        if (exchange_) exchange_->Release();
        if (detector_) detector_->SetComPort(nullptr);
        if (port_ && consoleAttached_) port_->DetachLink(&console_);
        detector_.reset();
        port_.reset();
        cport::SetMainThreadWakeup(previousWakeup_);
        cport::SetErrorDisplay(previousDisplay_);
        for (int fd : {wake_, signals_, timer_, checkTimer_, quietTimer_})
            if (fd >= 0) ::close(fd);
    }

    int Run() {
        previousDisplay_ = cport::SetErrorDisplay([this](const std::string& m) { Say("error: " + m); });
        if (!ConfigureCheck()) return kExitBadInput;
        if (!OpenMacFile()) return kExitBadInput;
        if (exchange_->Source().Exhausted()) return kExitUsedUp;
        if (!OpenEvents()) return kExitFailed;
        if (!OpenPort()) return kExitBadInput;
        if (o_.trigger == TTrigger::Now) pending_ = 1;
        Loop();
        check_.GiveUp("the station ended before the device reported");
        exchange_->Release();
        ReleasePort();
        return status_ != kExitSent ? status_ : failed_ ? kExitFailed : kExitSent;
    }

private:
    // ---------------------------------------------------------------- start-up

    bool ConfigureCheck() {
        TCheckSettings settings;
        settings.verify = o_.verify;
        settings.identify = o_.identify;
        settings.timeoutMs = o_.verifyTimeoutMs;
        settings.quietMs = o_.quietMs.value_or(o_.verify.empty() ? 0 : 2000);
        try {
            check_.Configure(settings);
        } catch (const std::invalid_argument& e) {
            Say(std::string("error: ") + e.what());
            return false;
        }
        return true;
    }

    bool OpenMacFile() {
        std::string path = o_.macFile ? *o_.macFile : setup_.programFolder + TMacFile::kFileName;
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        std::unique_ptr<TAddressSource> source;
        try {
            source = LedgerSourceFor(folder);
        } catch (const std::exception& e) {
            Say(std::string("error: ") + e.what());
            return false;
        }
        if (!source)
            source = std::make_unique<TMacFileSource>(folder, TMacFileIo::System(), setup_.record, name);
        exchange_ = std::make_unique<TMacExchange>(*this, std::move(source));
        try {
            exchange_->Load();
        } catch (const std::exception& e) {
            Say(std::string("error: ") + e.what());
            return false;
        }
        return true;
    }

    // The ledger's source when the options or the stored settings name a ledger, else none.
    std::unique_ptr<TAddressSource> LedgerSourceFor(const std::string& folder) {
        TLedgerSettings ledger = LoadLedgerSettings();
        if (o_.ledger) ledger.conninfo = *o_.ledger == "none" ? std::string() : *o_.ledger;
        if (!ledger.Enabled()) return nullptr;
        if (o_.range) ledger.range = *o_.range;
        if (o_.station) ledger.station = *o_.station;
        if (o_.lease) ledger.lease = *o_.lease;
        std::string station =
            !ledger.station.empty() ? ledger.station : DefaultStationName(o_.port.value_or(""));
        auto source = std::make_unique<TLedgerSource>(ledger, station, folder);
        Say(source->Describe());
        onLedger_ = true;
        return source;
    }

    bool OpenEvents() {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        signals_ = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
        checkTimer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        quietTimer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (wake_ < 0 || timer_ < 0 || signals_ < 0 || checkTimer_ < 0 || quietTimer_ < 0) {
            Say(std::string("error: cannot set up the event loop: ") + std::strerror(errno));
            return false;
        }
        const int wake = wake_;
        previousWakeup_ = cport::SetMainThreadWakeup([wake] {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
        });
        return true;
    }

    bool OpenPort() {
        port_ = std::make_unique<cport::TComPort>();
        port_->SetName("ComPort");
        ApplyStationPortLayout(*port_);
        try {
            port_->SetPort("");
            port_->RestoreSettings(cport::ssRegistry, kStationSettingsPath);
        } catch (const std::exception& e) {
            if (!o_.port) {
                Say(std::string("error: ") + e.what());
                return false;
            }
        }
        if (o_.port) port_->SetPort(*o_.port);
        if (port_->Port().empty()) {
            Say("error: no port: the window has stored none and no --port was given");
            return false;
        }
        if (o_.baud) {
            const int index = BaudIndexFor(*o_.baud);
            if (index >= 0)
                port_->SetBaudRate(cport::TBaudRate(index));
            else
                port_->SetCustomBaudRate(*o_.baud);
        }
        if (o_.dataBits) port_->SetDataBits(*o_.dataBits);
        if (o_.parity) port_->Parity().SetBits(*o_.parity);
        if (o_.stopBits) port_->SetStopBits(*o_.stopBits);
        if (o_.flow) port_->FlowControl().SetFlowControl(*o_.flow);

        // The console comes first, so that the block an exchange answers has been dealt
        // with before the console sees it.
        console_.OnLinkRxData = [this](cport::TComponent*, const char* buffer, int count) {
            Console(std::string(buffer, size_t(count)));
        };
        port_->AttachLink(&console_);
        consoleAttached_ = true;
        detector_ = std::make_unique<cport::TComDataPacket>();
        detector_->SetCaseInsensitive(true);
        detector_->OnPacket = [this](cport::TComponent*, const std::string& packet) {
            cport::Guarded([&] { exchange_->Packet(packet); });
        };
        detector_->SetComPort(port_.get());
        port_->OnAfterClose = [this](cport::TComponent*) { PortClosed(); };
        devicePath_ = cport::DevicePathFor(port_->Port());
        try {
            port_->SetConnected(true);
        } catch (const std::exception& e) {
            Say("error: cannot open " + devicePath_ + ": " + e.what());
            return false;
        }
        Say("port " + devicePath_ + " open, " + cport::BaudRateText(port_->BaudRate()) + " " +
            cport::DataBitsText(port_->DataBits()) + "-" + cport::ParityText(port_->Parity().Bits()) + "-" +
            cport::StopBitsText(port_->StopBits()) + ", " +
            cport::FlowControlText(port_->FlowControl().FlowControl()));
        return true;
    }

    // The port's close purges what is still queued: it comes only once the last device's
    // data has left the line, and then gives the line back as it found it. Data that cannot
    // leave in time (a line held by flow control) stays with the kernel, which sends it
    // before it closes the port at exit.
    void ReleasePort() {
        closing_ = true;
        watch_.reset();
        if (!port_ || !port_->Connected()) return;
        constexpr int kDrainMs = 5000; // far more than a MAC file needs at the usual rates
        try {
            if (!port_->DrainOutput(kDrainMs)) {
                Say("the port " + devicePath_ +
                    " still has data to send; it is closed at exit, once that is out");
                return;
            }
        } catch (const std::exception& e) {
            Say(std::string("error: ") + e.what()); // a device that fails takes nothing more
        }
        cport::Guarded([this] { port_->SetConnected(false); });
    }

    // ---------------------------------------------------------------- the loop

    void Loop() {
        const bool readInput = o_.trigger == TTrigger::Enter;
        while (!done_) {
            // Triggers wait while the port is away.
            if (!Busy() && pending_ > 0 && !done_ && port_->Connected()) StartExchange();
            if (done_) break;
            if (readInput && inputEnded_ && pending_ == 0 && !Busy()) break;
            pollfd fds[6] = {{wake_, POLLIN, 0}, {signals_, POLLIN, 0},    {timer_, POLLIN, 0},
                             {-1, POLLIN, 0},    {checkTimer_, POLLIN, 0}, {quietTimer_, POLLIN, 0}};
            if (readInput && !inputEnded_) fds[3].fd = setup_.input;
            const int r = ::poll(fds, 6, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                Say(std::string("error: poll: ") + std::strerror(errno));
                status_ = kExitFailed;
                break;
            }
            if (fds[0].revents & POLLIN) {
                uint64_t n;
                while (::read(wake_, &n, sizeof n) > 0) {
                }
                cport::CheckSynchronize();
            }
            if (fds[2].revents & POLLIN) NoAnswer();
            if (fds[4].revents & POLLIN) {
                ReadTimer(checkTimer_);
                check_.Expire();
            }
            if (fds[5].revents & POLLIN) {
                ReadTimer(quietTimer_);
                armed_ = true;
            }
            if (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) ReadInput(false);
            if (fds[1].revents & POLLIN) Stop();
        }
    }

    bool InExchange() const { return exchange_->State() == TExchangeState::AwaitingAnswer; }
    // Awaiting "R", or the last device's check still runs: no trigger starts an exchange.
    bool Busy() const { return InExchange() || check_.Running(); }

    static void ReadTimer(int fd) {
        uint64_t n;
        [[maybe_unused]] ssize_t r = ::read(fd, &n, sizeof n);
    }

    void StartExchange() {
        --pending_;
        if (!exchange_->Source().Reserved() && exchange_->Source().Exhausted()) {
            exchange_->Press(); // says "Give me a MAC address"
            status_ = kExitUsedUp;
            done_ = true;
            return;
        }
        sTime_ = rTime_ = endTime_ = -1;
        try {
            exchange_->Press();
        } catch (const std::exception& e) {
            Say(std::string("error: ") + e.what()); // the address was given back
            return;
        }
        if (!exchange_->Source().Reserved() && exchange_->State() != TExchangeState::AwaitingAnswer) {
            if (exchange_->Source().Exhausted()) {
                status_ = kExitUsedUp;
                done_ = true;
            } else if (onLedger_) {
                // The ledger did not answer in time: nothing was sent; the next trigger tries again.
                failed_ = true;
                if (o_.trigger == TTrigger::Now) done_ = true;
            } else {
                // The reservation itself failed (the disk or the record): nothing can be sent.
                status_ = kExitBadInput;
                done_ = true;
            }
        }
    }

    void NoAnswer() {
        uint64_t n;
        [[maybe_unused]] ssize_t r = ::read(timer_, &n, sizeof n);
        if (!InExchange()) return;
        exchange_->Timeout();
        exchange_->GiveBack(TOutcome::NoAnswer, "no answer within " + std::to_string(o_.timeoutMs) + " ms");
    }

    void Stop() {
        signalfd_siginfo info{};
        [[maybe_unused]] ssize_t r = ::read(signals_, &info, sizeof info);
        const std::string name = info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
        Say("stopped by " + name);
        if (InExchange()) {
            exchange_->GiveBack(TOutcome::GivenBack, "stopped by " + name + " before the answer");
            status_ = kExitFailed;
        }
        if (check_.Running()) {
            check_.GiveUp("stopped by " + name + " before the device reported");
            status_ = kExitFailed;
        }
        done_ = true;
    }

    // The device went away. An exchange awaiting "R" gives its address back and failed;
    // between exchanges the station ends as it stands, unless --count is not reached yet.
    void PortClosed() {
        const bool inExchange = InExchange();
        exchange_->GiveBack(TOutcome::GivenBack, "the port closed before the answer");
        check_.GiveUp("the port closed before the device reported");
        if (closing_) return;
        if (port_->ConnectionLost()) {
            // Unplugged or hung up: wait for it (by its stable name it comes back whatever its number).
            Say("the port " + devicePath_ + " went away; waiting for it to come back");
            reopenFailures_ = 0;
            WatchForPort(std::chrono::milliseconds(0));
            return;
        }
        Say("error: the port " + devicePath_ + " closed");
        if (inExchange || (o_.count > 0 && ended_ < o_.count) || pending_ > 0) status_ = kExitFailed;
        done_ = true;
    }

    void WatchForPort(std::chrono::milliseconds startDelay) {
        std::weak_ptr<bool> alive = alive_;
        cport::PortWatch::Options options;
        options.startDelay = startDelay;
        watch_ = std::make_unique<cport::PortWatch>(
            devicePath_,
            [this, alive] {
                cport::QueueOnMainThread([this, alive] {
                    if (alive.lock() && watch_) PortBack();
                });
            },
            [this, alive](const std::string& why) {
                cport::QueueOnMainThread([this, alive, why] {
                    if (alive.lock() && watch_) Say("the port is not usable yet: " + why);
                });
            },
            options);
    }

    void PortBack() {
        watch_.reset(); // it has reported and ends
        try {
            port_->SetConnected(true);
            Say("port " + devicePath_ + " back, reconnected");
            reopenFailures_ = 0;
        } catch (const std::exception& e) {
            // A prober was quicker, or permissions are still on their way: look again a little later.
            if (++reopenFailures_ < kReopenTries) {
                Say(std::string("reconnecting failed, trying again: ") + e.what());
                WatchForPort(kReopenDelay * (1 << reopenFailures_));
            } else {
                Say(std::string("error: reconnecting given up: ") + e.what());
                status_ = kExitFailed;
                done_ = true;
            }
        }
    }

    // Reads what standard input has; each line is a trigger, or, during an exchange,
    // ignored. `drain` reads without waiting only what is there already.
    void ReadInput(bool drain) {
        for (;;) {
            if (drain) {
                pollfd p{setup_.input, POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
            }
            char buf[4096];
            const ssize_t n = ::read(setup_.input, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                inputEnded_ = true;
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') continue;
                if (InExchange() || drain) {
                    Say("a line on standard input during an exchange was ignored");
                    continue;
                }
                // The operator moved on to the next device before this one reported.
                check_.GiveUp("the next device was triggered before this one reported");
                ++pending_;
            }
            if (!drain) return;
        }
    }

    void Console(const std::string& bytes) {
        const bool trigger = o_.trigger == TTrigger::Console;
        if (!trigger && !check_.Verifies() && !check_.Identifies()) return;
        // The line is not quiet yet: the wait for quiet starts again.
        if (!armed_) ArmTimer(quietTimer_, check_.Settings().quietMs);
        consoleLines_.Feed(bytes, [&](const std::string& line) {
            check_.Line(line);
            if (!trigger || !std::regex_search(line, pattern_)) return;
            if (InExchange() || pending_ > 0 || check_.Running())
                Say("console line \"" + line + "\" during an exchange was ignored");
            else if (!armed_)
                Say("console line \"" + line +
                    "\" before the line was quiet after the last device was ignored");
            else
                ++pending_;
        });
    }

    // ---------------------------------------------------------------- TMacExchangeHost

    void SendStart(const std::function<void()>& started) override {
        SendAndAwait(*port_, "S", started);
        sTime_ = NowMs();
    }

    int SendConfig(const std::string& data) override {
        rTime_ = NowMs();
        try {
            const int sent = SendAndAwait(*port_, data);
            endTime_ = NowMs();
            return sent;
        } catch (...) {
            endTime_ = NowMs();
            throw;
        }
    }

    void StartTimer() override { ArmTimer(timer_, o_.timeoutMs); }
    void StopTimer() override { ArmTimer(timer_, 0); }

    static void ArmTimer(int fd, int ms) {
        itimerspec spec{};
        spec.it_value.tv_sec = ms / 1000;
        spec.it_value.tv_nsec = long(ms % 1000) * 1000000L;
        ::timerfd_settime(fd, 0, &spec, nullptr);
    }

    void Log(const std::string& line) override { Say(Trimmed(line)); }
    void ShowAddress(const std::string& text) override {
        if (!text.empty()) Say(text);
    }
    void ShowError(const std::string& message) override { Say("error: " + message); }

    TExchangePlace Place() override {
        // One host may run a station per port: the port tells them apart.
        const std::string name = devicePath_.rfind("/dev/", 0) == 0 ? devicePath_.substr(5) : devicePath_;
        return {HostName() + ":" + name, devicePath_};
    }

    std::string SentNote() override { return check_.SentNote(); }

    void Ended(const std::string& address, const TExchangeResult& result) override {
        // A line typed while this exchange ran is not a trigger for the next one; what comes
        // after its answer line is.
        if (o_.trigger == TTrigger::Enter && !inputEnded_) ReadInput(true);
        const bool answered = rTime_ >= 0;
        std::string json = "{\"address\":" + JsonString(address) +
                           ",\"outcome\":" + JsonString(OutcomeText(result.outcome)) +
                           ",\"sent\":" + std::to_string(result.sent) +
                           ",\"total\":" + std::to_string(result.total) +
                           ",\"s_to_r_ms\":" + JsonNumber(answered && sTime_ >= 0 ? rTime_ - sTime_ : -1) +
                           ",\"r_to_end_ms\":" + JsonNumber(answered ? endTime_ - rTime_ : -1);
        if (result.outcome != TOutcome::Sent) failed_ = true;
        consoleLines_.Clear();
        const bool checked = check_.Verifies() || check_.Identifies();
        if (result.outcome == TOutcome::Sent && check_.Verifies()) {
            // The line comes once the device has reported (Checked).
            pendingJson_ = json;
            check_.Begin(address, Place(), result.sent, result.total);
            Say("checking " + AddressText(address) + ": up to " +
                std::to_string(check_.Settings().timeoutMs) + " ms for the device's report");
            return;
        }
        std::string device;
        if (result.outcome == TOutcome::Sent)
            device = check_.Begin(address, Place(), result.sent, result.total);
        if (checked) json += ",\"verified\":null,\"reported\":null,\"device\":" + JsonStringOrNull(device);
        DeviceDone(json + "}");
    }

    // ---------------------------------------------------------------- TDeviceCheckHost

    void StartCheckTimer(int ms) override { ArmTimer(checkTimer_, ms); }
    void StopCheckTimer() override { ArmTimer(checkTimer_, 0); }

    void Checked(const TCheckResult& result) override {
        exchange_->Settle(result);
        const bool verified = result.outcome == TCheckOutcome::Verified;
        Say(std::string(CheckOutcomeText(result.outcome)) + ": " + AddressText(result.address) +
            (result.reported.empty() ? "" : ", the device reports " + result.reported) +
            (result.device.empty() ? "" : ", device " + result.device) +
            (result.why.empty() ? "" : "; " + result.why));
        if (!verified) failed_ = true;
        DeviceDone(pendingJson_ + ",\"verified\":" + (verified ? "true" : "false") +
                   ",\"reported\":" + JsonStringOrNull(result.reported) +
                   ",\"device\":" + JsonStringOrNull(result.device) + "}");
        pendingJson_.clear();
    }

    // A device is done with: its line goes out, and the console trigger waits for quiet.
    void DeviceDone(const std::string& json) {
        std::fprintf(setup_.out, "%s\n", json.c_str());
        std::fflush(setup_.out);
        ++ended_;
        if (o_.trigger == TTrigger::Console && check_.Settings().quietMs > 0) {
            armed_ = false;
            ArmTimer(quietTimer_, check_.Settings().quietMs);
        }
        if (o_.trigger == TTrigger::Now || (o_.count > 0 && ended_ >= o_.count)) done_ = true;
    }

    void Say(const std::string& text) {
        std::fprintf(setup_.err, "mac-station: %s\n", text.c_str());
        std::fflush(setup_.err);
    }

    TStationSetup setup_;
    const TStationOptions& o_;
    std::regex pattern_{o_.consolePattern};
    std::unique_ptr<TMacExchange> exchange_;
    std::unique_ptr<cport::TComPort> port_;
    std::unique_ptr<cport::TComDataPacket> detector_;
    cport::TComLink console_;
    bool consoleAttached_ = false;
    TConsoleLines consoleLines_;
    TDeviceCheck check_{static_cast<TDeviceCheckHost&>(*this)};
    std::string pendingJson_; // of the device whose check runs
    bool armed_ = true;       // the console trigger may start an exchange
    int checkTimer_ = -1, quietTimer_ = -1;
    std::string devicePath_;
    int wake_ = -1, signals_ = -1, timer_ = -1;
    cport::MainThreadWakeup previousWakeup_;
    cport::ErrorDisplay previousDisplay_;
    long pending_ = 0; // triggers waiting for the station to be idle
    long ended_ = 0;
    bool inputEnded_ = false;
    bool failed_ = false;
    bool done_ = false;
    bool onLedger_ = false;
    bool closing_ = false;
    int status_ = kExitSent;
    std::unique_ptr<cport::PortWatch> watch_;
    int reopenFailures_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // queued reports check it
    static constexpr int kReopenTries = 5;
    static constexpr std::chrono::milliseconds kReopenDelay{250};
    double sTime_ = -1, rTime_ = -1, endTime_ = -1;
};

THeadlessStation::THeadlessStation(TStationSetup setup) : impl_(std::make_unique<Impl>(std::move(setup))) {}

THeadlessStation::~THeadlessStation() = default;

int THeadlessStation::Run() {
    return impl_->Run();
}
