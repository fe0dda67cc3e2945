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
#include "label/LabelSpooler.h"
#include "ledger/LedgerSettings.h"
#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/MainThread.h"
#include "port/ComDataPacket.h"
#include "port/ComLink.h"
#include "port/ComPort.h"
#include "port/SettingText.h"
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

// A console line as a person reads it: escape sequences and carriage returns left out.
std::string PlainLine(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\x1b') {
            if (i + 1 < raw.size() && raw[i + 1] == '[') {
                i += 2;
                while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e))
                    ++i; // CSI parameters up to the final byte
            } else {
                ++i; // a two-byte escape
            }
            continue;
        }
        if (c != '\r') out += c;
    }
    return out;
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

class THeadlessStation::Impl : public TMacExchangeHost {
public:
    explicit Impl(TStationSetup setup) : setup_(std::move(setup)), o_(setup_.options) {}

    ~Impl() {
        labels_.reset();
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
        for (int fd : {wake_, signals_, timer_})
            if (fd >= 0) ::close(fd);
    }

    int Run() {
        previousDisplay_ = cport::SetErrorDisplay([this](const std::string& m) { Say("error: " + m); });
        if (!OpenMacFile()) return kExitBadInput;
        if (exchange_->Source().Exhausted()) return kExitUsedUp;
        if (!OpenEvents()) return kExitFailed;
        if (!OpenPort()) return kExitBadInput;
        StartLabels();
        if (o_.trigger == TTrigger::Now) pending_ = 1;
        Loop();
        if (labels_) labels_->Drain(); // their failures go to the record, still open here
        exchange_->Release();
        ReleasePort();
        return status_ != kExitSent ? status_ : failed_ ? kExitFailed : kExitSent;
    }

private:
    // ---------------------------------------------------------------- start-up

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
        if (wake_ < 0 || timer_ < 0 || signals_ < 0) {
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

    // ---------------------------------------------------------------- labels

    void StartLabels() {
        if (!o_.label || !setup_.labels) return;
        Say(setup_.labels->Describe());
        std::weak_ptr<bool> alive = alive_;
        labels_ = std::make_unique<TLabelSpooler>(setup_.labels, o_.label->timeoutMs,
                                                  [this, alive](const TLabelResult& r) {
                                                      if (alive.lock()) LabelDone(r);
                                                  });
    }

    void Label(const std::string& address) {
        if (!labels_) return;
        try {
            labels_->Submit(LabelContentFor(o_.label->layout, address, "", Place().station));
        } catch (const std::exception& e) {
            LabelDone({{address, "", "", ""}, false, "", e.what()});
        }
    }

    // A label that failed never changes the exchange's outcome; the record says so, and the
    // label can be printed again.
    void LabelDone(const TLabelResult& r) {
        const std::string address = r.content.digits;
        if (r.printed) {
            Say("label " + AddressText(address) + ": " + r.where);
            return;
        }
        Say("error: label " + AddressText(address) + " not printed: " + r.error +
            " (print it again with: mac-station label " + address + ")");
        exchange_->Note(address, "label-failed", r.error);
    }

    // ---------------------------------------------------------------- the loop

    void Loop() {
        const bool readInput = o_.trigger == TTrigger::Enter;
        while (!done_) {
            // Triggers wait while the port is away.
            if (!InExchange() && pending_ > 0 && !done_ && port_->Connected()) StartExchange();
            if (done_) break;
            if (readInput && inputEnded_ && pending_ == 0 && !InExchange()) break;
            pollfd fds[4] = {{wake_, POLLIN, 0}, {signals_, POLLIN, 0}, {timer_, POLLIN, 0}, {-1, POLLIN, 0}};
            if (readInput && !inputEnded_) fds[3].fd = setup_.input;
            const int r = ::poll(fds, 4, -1);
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
            if (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) ReadInput(false);
            if (fds[1].revents & POLLIN) Stop();
        }
    }

    bool InExchange() const { return exchange_->State() == TExchangeState::AwaitingAnswer; }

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
        done_ = true;
    }

    // The device went away. An exchange awaiting "R" gives its address back and failed;
    // between exchanges the station ends as it stands, unless --count is not reached yet.
    void PortClosed() {
        const bool inExchange = InExchange();
        exchange_->GiveBack(TOutcome::GivenBack, "the port closed before the answer");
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
                if (InExchange() || drain)
                    Say("a line on standard input during an exchange was ignored");
                else
                    ++pending_;
            }
            if (!drain) return;
        }
    }

    void Console(const std::string& bytes) {
        if (o_.trigger != TTrigger::Console) return;
        for (char c : bytes) {
            if (c != '\n') {
                if (consoleLine_.size() < 4096) consoleLine_ += c;
                continue;
            }
            const std::string line = PlainLine(consoleLine_);
            consoleLine_.clear();
            if (!std::regex_search(line, pattern_)) continue;
            if (InExchange() || pending_ > 0)
                Say("console line \"" + line + "\" during an exchange was ignored");
            else
                ++pending_;
        }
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

    void StartTimer() override { ArmTimer(o_.timeoutMs); }
    void StopTimer() override { ArmTimer(0); }

    void ArmTimer(int ms) {
        itimerspec spec{};
        spec.it_value.tv_sec = ms / 1000;
        spec.it_value.tv_nsec = long(ms % 1000) * 1000000L;
        ::timerfd_settime(timer_, 0, &spec, nullptr);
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

    void Ended(const std::string& address, const TExchangeResult& result) override {
        // A line typed while this exchange ran is not a trigger for the next one; what comes
        // after its answer line is.
        if (o_.trigger == TTrigger::Enter && !inputEnded_) ReadInput(true);
        const bool answered = rTime_ >= 0;
        std::fprintf(setup_.out,
                     "{\"address\":%s,\"outcome\":%s,\"sent\":%zu,\"total\":%zu,\"s_to_r_ms\":%s,"
                     "\"r_to_end_ms\":%s}\n",
                     JsonString(address).c_str(), JsonString(OutcomeText(result.outcome)).c_str(),
                     result.sent, result.total,
                     JsonNumber(answered && sTime_ >= 0 ? rTime_ - sTime_ : -1).c_str(),
                     JsonNumber(answered ? endTime_ - rTime_ : -1).c_str());
        std::fflush(setup_.out);
        if (result.outcome != TOutcome::Sent) failed_ = true;
        if (result.outcome == TOutcome::Sent) Label(address);
        ++ended_;
        consoleLine_.clear();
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
    std::string consoleLine_;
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
    std::unique_ptr<TLabelSpooler> labels_;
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
