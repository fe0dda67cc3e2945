#include "station/HeadlessStation.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <regex>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "device/DeviceIdentity.h"
#include "device/PortWatch.h"
#include "device/PosixSerialDevice.h"
#include "label/LabelSpooler.h"
#include "ledger/LedgerSettings.h"
#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/MainThread.h"
#include "platform/WinErrorCodes.h"
#include "port/ComDataPacket.h"
#include "port/ComLink.h"
#include "port/ComPort.h"
#include "port/SettingText.h"
#include "port/Transfer.h"
#include "station/BlockSettings.h"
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

// While a transfer or a drain blocks the loop, SIGINT and SIGTERM are watched by a thread of
// their own, which ends what blocks (`stop`). The signal stays queued for the loop to handle.
class TStopOnSignal {
public:
    TStopOnSignal(int signals, std::function<void()> stop)
        : quit_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), stop_(std::move(stop)) {
        thread_ = std::thread([this, signals] {
            pollfd fds[2] = {{signals, POLLIN, 0}, {quit_, POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            if ((fds[0].revents & POLLIN) && !(fds[1].revents & POLLIN)) {
                fired_ = true;
                try {
                    stop_();
                } catch (...) {
                    // A device that cannot cancel has nothing left to wait for either.
                }
            }
        });
    }
    ~TStopOnSignal() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(quit_, &one, sizeof one);
        thread_.join();
        ::close(quit_);
    }
    bool Fired() const { return fired_; }

private:
    int quit_;
    std::function<void()> stop_;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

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
        for (int fd : {wake_, signals_, timer_, checkTimer_, quietTimer_})
            if (fd >= 0) ::close(fd);
    }

    int Run() {
        previousDisplay_ = cport::SetErrorDisplay([this](const std::string& m) { Say("error: " + m); });
        // A port that cannot be opened is found before the MAC file and its record are touched.
        if (o_.port && !PortUsable(*o_.port)) return kExitBadInput;
        if (!ConfigureCheck()) return kExitBadInput;
        if (!OpenMacFile()) return kExitBadInput;
        if (exchange_->Source().Exhausted()) return kExitUsedUp;
        if (!OpenEvents()) return kExitFailed;
        if (!OpenPort()) return kExitBadInput;
        StartLabels();
        if (o_.trigger == TTrigger::Now) pending_ = 1;
        Loop();
        check_.GiveUp("the station ended before the device reported");
        if (labels_) labels_->Drain();         // their failures go to the record, still open here
        if (sendStopped_ && !stopped_) Stop(); // the signal that ended the last send
        exchange_->Release();
        ReleasePort();
        // A conflict with the ledger is never a success, however the exchanges went.
        if (ledgerSource_ && ledgerSource_->Conflicts() > 0) failed_ = true;
        return status_ != kExitSent ? status_ : failed_ ? kExitFailed : kExitSent;
    }

private:
    // ---------------------------------------------------------------- start-up

    bool PortUsable(const std::string& port) {
        const std::string path = cport::DevicePathFor(port);
        std::string why;
        if (cport::PortWatch::Usable(path, &why)) return true;
        struct stat st {};
        const int code = ::stat(path.c_str(), &st) != 0 ? cport::ERROR_FILE_NOT_FOUND
                         : !S_ISCHR(st.st_mode)         ? cport::ERROR_INVALID_FUNCTION
                                                        : cport::ERROR_ACCESS_DENIED;
        Say("error: cannot open " + path + ": " +
            cport::EComPort(cport::CError_OpenFailed, code, why).what());
        return false;
    }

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
        if (!source) {
            auto file = std::make_unique<TMacFileSource>(folder, TMacFileIo::System(), setup_.record, name);
            if (o_.lastAddress)
                file->SetLastAddress([last = *o_.lastAddress] { return last; });
            else
                file->SetLastAddress(LoadLastAddress);
            source = std::move(file);
        }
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
        std::optional<TLedgerSettings> settings = StationLedgerSettings(o_);
        if (!settings) return nullptr;
        const TLedgerSettings& ledger = *settings;
        std::string station =
            !ledger.station.empty() ? ledger.station : DefaultStationName(o_.port.value_or(""));
        auto source = std::make_unique<TLedgerSource>(ledger, station, folder);
        Say(source->Describe());
        // Conflicts found at Open come back as notes, which the exchange logs as warnings.
        source->SetConflictSink([this](const std::string& message) { Say("Warning : " + message); });
        ledgerSource_ = source.get();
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
            // Nothing stored reads as empty texts, which parse to 9600: without a stored port
            // the layout's values stay (57600 8-N-1).
            cport::TComPort stored;
            stored.SetName(port_->Name());
            stored.RestoreSettings(cport::ssRegistry, kStationSettingsPath);
            port_->SetPort("");
            if (!stored.Port().empty()) port_->RestoreSettings(cport::ssRegistry, kStationSettingsPath);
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
        if (o_.baud) SetStationRate(*port_, *o_.baud);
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
            Say("error: cannot open " + devicePath_ +
                (o_.baud ? " at " + std::to_string(*o_.baud) + " bits per second" : "") + ": " + e.what());
            return false;
        }
        const std::uint32_t rate = port_->LineRate(); // what the line runs at, not what was asked
        Say("port " + devicePath_ + " open, " +
            (rate ? std::to_string(rate) : cport::BaudRateText(port_->BaudRate())) + " " +
            cport::DataBitsText(port_->DataBits()) + "-" + cport::ParityText(port_->Parity().Bits()) + "-" +
            cport::StopBitsText(port_->StopBits()) + ", " +
            cport::FlowControlText(port_->FlowControl().FlowControl()));
        PortOpened();
        return true;
    }

    void PortOpened() {
        identity_ = cport::DeviceIdentity(devicePath_);
        if (const std::string note = port_->OpenNote(); !note.empty()) Say(note);
    }

    // The port's close purges what is still queued: it comes only once the last device's
    // data has left the line, and then gives the line back as it found it. Data held up longer
    // (a line stopped by flow control) is waited for until it is out, or until SIGINT or
    // SIGTERM gives it up; after a stop the close comes at once.
    void ReleasePort() {
        closing_ = true;
        watch_.reset();
        if (!port_ || !port_->Connected()) return;
        constexpr int kDrainMs = 5000; // far more than a MAC file needs at the usual rates
        try {
            if (!stopped_ && !port_->DrainOutput(kDrainMs)) {
                Say("the port " + devicePath_ +
                    " still has data to send; it is closed at exit, once that is out (SIGINT or SIGTERM "
                    "gives it up)");
                TStopOnSignal stop(signals_, [this] { port_->CancelTransfers(); }); // ends the drain
                try {
                    while (!port_->DrainOutput(60000)) {
                    }
                } catch (const std::exception&) {
                    if (!stop.Fired()) throw;
                }
                if (stop.Fired()) Say("the data still to send was given up");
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

    // `device`: the identity the check took for this device, if any.
    void Label(const std::string& address, const std::string& device) {
        if (!labels_) return;
        try {
            labels_->Submit(LabelContentFor(o_.label->layout, address, device, Place().station));
        } catch (const std::exception& e) {
            LabelDone({{address, device, "", ""}, false, "", e.what()});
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
            if (sendStopped_ && !stopped_) {
                Stop();
                break;
            }
            // A trigger while the port is away sends nothing and is not kept: the device it was
            // meant for may be long gone when the port is back.
            if (pending_ > 0 && !port_->Connected()) DropTriggers();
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

    void DropTriggers() {
        Say("the port " + devicePath_ + " is away: " + std::to_string(pending_) +
            (pending_ == 1 ? " trigger" : " triggers") + " sent nothing; trigger again once it is back");
        pending_ = 0;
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
            } else if (ledgerSource_ && ledgerSource_->Lost()) {
                // Released, or the name was taken elsewhere: this station programs nothing more.
                status_ = kExitFailed;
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
        stopped_ = true;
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
            lastReopenError_.clear();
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
        options.identity = identity_;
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
            PortOpened();
        } catch (const std::exception& e) {
            // A prober the watch cannot see (another user's) was quicker: the next try comes when
            // the device changes. The same refusal is said once.
            if (e.what() != lastReopenError_)
                Say(std::string("reconnecting failed, trying again: ") + e.what());
            lastReopenError_ = e.what();
            WatchForPort(kReopenDelay);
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
                if (!port_->Connected()) DropTriggers();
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
        struct Record {
            cport::TransferRecord* p = nullptr;
            Record() { cport::CreateTransfer(p); }
            ~Record() { cport::ReleaseTransfer(p); }
        } record;
        // A device that stops reading holds the send for its whole timeout (hours for a large
        // file): a stop ends it at once, and what left is what it sent.
        TStopOnSignal stop(signals_, [this] { port_->CancelTransfers(); });
        try {
            port_->SendBufferAsync(data.data(), int(data.size()), record.p);
            const int sent = port_->AwaitTransfer(record.p);
            endTime_ = NowMs();
            return sent;
        } catch (const cport::EComPort& e) {
            endTime_ = NowMs();
            if (stop.Fired() && e.WinErrorCode() == cport::ERROR_OPERATION_ABORTED) {
                sendStopped_ = true;
                Say("the send was stopped after " + std::to_string(record.p->overlapped.transferred) +
                    " of " + std::to_string(data.size()) + " bytes");
                return int(record.p->overlapped.transferred);
            }
            throw;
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
    void ShowOrigin(const std::string& text) override { Say(text); }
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
        if (!result.recorded) {
            // The data went out and its outcome is not on record: programming stops here.
            status_ = kExitFailed;
            done_ = true;
            DeviceDone(json + ",\"recorded\":false}");
            return;
        }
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
        if (result.outcome == TOutcome::Sent) Label(address, device);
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
        if (!verified)
            failed_ = true;
        else
            Label(result.address, result.device); // with a check, only a verified device gets its label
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
    TLedgerSource* ledgerSource_ = nullptr; // owned by the exchange
    bool closing_ = false;
    bool stopped_ = false;     // by SIGINT or SIGTERM
    bool sendStopped_ = false; // a send was ended by one, which the loop has still to take
    int status_ = kExitSent;
    std::unique_ptr<cport::PortWatch> watch_;
    std::string identity_; // of the device opened: only that one is reopened by itself
    std::string lastReopenError_;
    std::unique_ptr<TLabelSpooler> labels_;
    int reopenFailures_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // queued reports check it
    static constexpr std::chrono::milliseconds kReopenDelay{1000};
    double sTime_ = -1, rTime_ = -1, endTime_ = -1;
};

THeadlessStation::THeadlessStation(TStationSetup setup) : impl_(std::make_unique<Impl>(std::move(setup))) {}

THeadlessStation::~THeadlessStation() = default;

int THeadlessStation::Run() {
    return impl_->Run();
}
