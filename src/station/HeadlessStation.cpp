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
#include <unistd.h>

#include "device/OpenRefusal.h"
#include "device/PortWatch.h"
#include "device/SerialDevice.h"
#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/JsonText.h"
#include "platform/MainThread.h"
#include "platform/WinErrorCodes.h"
#include "port/ComPort.h"
#include "port/ProgramSettings.h"
#include "port/SettingText.h"
#include "station/Dialogue.h"
#include "station/LabelReprint.h"
#include "station/LedgerSource.h"
#include "station/MacFile.h"
#include "station/StationName.h"
#include "station/StationSlot.h"

namespace {

// Where the window keeps its port settings.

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

class THeadlessStation::Impl : private TSlotFrontEnd {
public:
    explicit Impl(TStationSetup setup) : setup_(std::move(setup)), o_(setup_.options) {}

    ~Impl() {
        slot_.reset(); // its labels, watch and exchange end while the port is still there
        if (port_ && port_->Connected()) cport::Guarded([this] { port_->SetConnected(false); });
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
        if (!ReadDialogue()) return kExitBadInput;
        if (!PreparePort()) return kExitBadInput;
        if (!ConfigureCheck()) return kExitBadInput;
        if (!OpenMacFile()) return kExitBadInput;
        if (slot_->Exchange().Source().Exhausted()) return kExitUsedUp;
        if (!OpenEvents()) return kExitFailed;
        if (!OpenPort()) return kExitBadInput;
        StartLabels();
        if (o_.trigger == TTrigger::Now) pending_ = 1;
        Loop();
        slot_->GiveUpCheck("the station ended before the device reported");
        slot_->DrainLabels();                  // their failures go to the record, still open here
        if (sendStopped_ && !stopped_) Stop(); // the signal that ended the last send
        slot_->Exchange().Release();
        ReleasePort();
        // A conflict with the ledger is never a success, however the exchanges went.
        if (Ledger() && Ledger()->Conflicts() > 0) failed_ = true;
        return status_ != kExitSent ? status_ : failed_ ? kExitFailed : kExitSent;
    }

private:
    // ---------------------------------------------------------------- start-up

    bool PortUsable(const std::string& port) {
        const std::string path = cport::DevicePathFor(port);
        std::string why;
        if (cport::PortWatch::Usable(path, &why)) return true;
        struct stat st {};
        const int code = ::stat(path.c_str(), &st) != 0                        ? cport::ERROR_FILE_NOT_FOUND
                         : !S_ISCHR(st.st_mode) || cport::KnownNotSerial(path) ? cport::ERROR_INVALID_FUNCTION
                                                                               : cport::ERROR_ACCESS_DENIED;
        Say("error: cannot open " + path + ": " +
            cport::EComPort(cport::CError_OpenFailed, code, why).what());
        return false;
    }

    // A dialogue that cannot be used is found before anything is opened or sent.
    bool ReadDialogue() {
        if (!o_.dialogue) {
            if (o_.stepTimeouts.empty()) return true;
            Say("error: --step-timeout: only with --dialogue");
            return false;
        }
        try {
            dialogue_ = std::make_shared<TDialogue>(LoadDialogue(*o_.dialogue));
        } catch (const EDialogue& e) {
            Say(std::string("error: ") + e.what());
            return false;
        }
        for (const auto& [step, ms] : o_.stepTimeouts) {
            bool known = step.empty();
            for (const TDialogueStep& s : dialogue_->steps)
                known = known || s.name == step;
            if (dialogue_->designed || !known) {
                Say("error: --step-timeout: " + dialogue_->name +
                    (dialogue_->designed ? " has no steps" : " has no step \"" + step + "\""));
                return false;
            }
        }
        return true;
    }

    // The port's settings: the window's stored ones, the options over them; and the slot on it.
    bool PreparePort() {
        port_ = std::make_unique<cport::TComPort>();
        port_->SetName(cport::kPortKey);
        std::string path = o_.macFile ? *o_.macFile : setup_.programFolder + TMacFile::kFileName;
        const size_t slash = path.rfind('/');
        TSlotSetup slot;
        slot.place.folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        slot.place.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        slot.place.record = setup_.record;
        const TStationOptions options = o_;
        slot.ledger = [options] { return StationLedgerSettings(options); };
        const std::string station = o_.station ? *o_.station : StoredStationName();
        slot.station = [station] { return station; };
        slot.noAnswerMs = o_.timeoutMs;
        slot.noAnswerGivesBack = true; // nobody is there to see a late answer
        slot.consoleLines = o_.trigger == TTrigger::Console;
        slot.drainMs = kDrainMs;
        slot.dialogue = dialogue_;
        slot.stepTimeouts = o_.stepTimeouts;
        slot_ = std::make_unique<TStationSlot>(*port_, static_cast<TSlotFrontEnd&>(*this), slot);
        const std::string refused = slot_->RestorePort(o_);
        if (!refused.empty()) {
            Say("error: " + refused);
            return false;
        }
        return true;
    }

    bool ConfigureCheck() {
        TCheckSettings settings;
        settings.verify = o_.verify;
        settings.identify = o_.identify;
        settings.timeoutMs = o_.verifyTimeoutMs;
        settings.quietMs = o_.quietMs.value_or(o_.verify.empty() ? 0 : 2000);
        try {
            slot_->ConfigureCheck(settings);
        } catch (const std::invalid_argument& e) {
            Say(std::string("error: ") + e.what());
            return false;
        }
        return true;
    }

    bool OpenMacFile() {
        const std::string line = slot_->ChooseSource();
        if (slot_->Choice().Refused()) {
            Say("error: " + slot_->Choice().Refusal());
            return false;
        }
        if (!line.empty()) Say(line);
        try {
            slot_->Load();
        } catch (const std::exception& e) {
            Say(std::string("error: ") + e.what());
            return false;
        }
        return true;
    }

    TLedgerSource* Ledger() const { return slot_ ? slot_->Choice().Ledger() : nullptr; }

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
        devicePath_ = cport::DevicePathFor(port_->Port());
        try {
            slot_->Open();
        } catch (const std::exception& e) {
            Say("error: cannot open " + devicePath_ + ": " + e.what());
            return false;
        }
        Say("port " + devicePath_ + " open, " + cport::BaudRateText(port_->BaudRate()) + " " +
            cport::DataBitsText(port_->DataBits()) + "-" + cport::ParityText(port_->Parity().Bits()) + "-" +
            cport::StopBitsText(port_->StopBits()) + ", " +
            cport::FlowControlText(port_->FlowControl().FlowControl()));
        if (!openNote_.empty()) Say(openNote_);
        opened_ = true;
        return true;
    }

    // The port's close purges what is still queued: it comes only once the last device's
    // data has left the line, and then gives the line back as it found it. Data held up longer
    // (a line stopped by flow control) is waited for until it is out, or until SIGINT or
    // SIGTERM gives it up; after a stop the close comes at once.
    void ReleasePort() {
        slot_->StopWatch();
        cport::Guarded([this] {
            slot_->Close([this] {
                if (stopped_) return;
                try {
                    if (port_->DrainOutput(kDrainMs)) return;
                    Say("the port " + devicePath_ +
                        " still has data to send; it is closed at exit, once that is out (SIGINT or "
                        "SIGTERM gives it up)");
                    TStopOnSignal stop(signals_, [this] { port_->CancelTransfers(); }); // ends the drain
                    try {
                        while (!port_->DrainOutput(60000)) {
                        }
                    } catch (const std::exception&) {
                        if (!stop.Fired()) throw;
                    }
                    if (stop.Fired()) Say("the data still to send was given up");
                } catch (const std::exception& e) {
                    Say(std::string("error: ") + e.what()); // a device that fails takes nothing more
                }
            });
        });
    }

    // ---------------------------------------------------------------- labels

    void StartLabels() {
        if (!o_.label || !setup_.labels) return;
        Say(setup_.labels->Describe());
        slot_->UseLabels(setup_.labels, o_.label->timeoutMs, o_.label->layout);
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
            if (!slot_->Busy() && pending_ > 0 && !done_ && port_->Connected()) StartExchange();
            if (done_) break;
            if (readInput && inputEnded_ && pending_ == 0 && !slot_->Busy()) break;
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
            if (fds[2].revents & POLLIN) {
                ReadTimer(timer_);
                slot_->TimerFired(TSlotTimer::NoAnswer);
            }
            if (fds[4].revents & POLLIN) {
                ReadTimer(checkTimer_);
                slot_->TimerFired(TSlotTimer::Check);
            }
            if (fds[5].revents & POLLIN) {
                ReadTimer(quietTimer_);
                armed_ = true;
            }
            if (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) ReadInput(false);
            if (fds[1].revents & POLLIN) Stop();
        }
    }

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
        const TAddressSource& source = slot_->Exchange().Source();
        if (!source.Reserved() && source.Exhausted()) {
            slot_->Press(); // says "Give me a MAC address"
            status_ = kExitUsedUp;
            done_ = true;
            return;
        }
        try {
            slot_->Press();
        } catch (const std::exception& e) {
            Say(std::string("error: ") + e.what()); // the address was given back
            return;
        }
        if (!source.Reserved() && !slot_->InExchange()) {
            if (source.Exhausted()) {
                status_ = kExitUsedUp;
                done_ = true;
            } else if (Ledger() && Ledger()->Lost()) {
                // Released, or the name was taken elsewhere: this station programs nothing more.
                status_ = kExitFailed;
                done_ = true;
            } else if (Ledger()) {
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

    void Stop() {
        signalfd_siginfo info{};
        [[maybe_unused]] ssize_t r = ::read(signals_, &info, sizeof info);
        const std::string name = info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
        Say("stopped by " + name);
        stopped_ = true;
        if (slot_->InExchange()) {
            slot_->GiveBack(TOutcome::GivenBack, "stopped by " + name + " before the answer");
            status_ = kExitFailed;
        }
        if (slot_->Check().Running()) {
            slot_->GiveUpCheck("stopped by " + name + " before the device reported");
            status_ = kExitFailed;
        }
        done_ = true;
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
                if (slot_->InExchange() || drain) {
                    Say("a line on standard input during an exchange was ignored");
                    continue;
                }
                // The operator moved on to the next device before this one reported.
                slot_->GiveUpCheck("the next device was triggered before this one reported");
                ++pending_;
                if (!port_->Connected()) DropTriggers();
            }
            if (!drain) return;
        }
    }

    void ConsoleLine(const std::string& line) {
        if (!std::regex_search(line, pattern_)) return;
        if (slot_->InExchange() || pending_ > 0 || slot_->Check().Running())
            Say("console line \"" + line + "\" during an exchange was ignored");
        else if (!armed_)
            Say("console line \"" + line + "\" before the line was quiet after the last device was ignored");
        else
            ++pending_;
    }

    // ---------------------------------------------------------------- the slot's events

    void Event(const TSlotEvent& e) override {
        switch (e.kind) {
        case TSlotEventKind::PortOpened:
            // The first open's line comes first; a reopen's after "back".
            openNote_ = e.text;
            if (opened_ && !e.text.empty()) backNote_ = e.text;
            break;
        case TSlotEventKind::PortClosed:
            if (slot_->Closing() || e.lost) break;
            Say("error: the port " + devicePath_ + " closed");
            if (e.inExchange || (o_.count > 0 && ended_ < o_.count) || pending_ > 0) status_ = kExitFailed;
            done_ = true;
            break;
        case TSlotEventKind::PortLost:
            Say("the port " + devicePath_ + " went away; waiting for it to come back");
            break;
        case TSlotEventKind::PortBack:
            Say("port " + devicePath_ + " back, reconnected");
            if (!backNote_.empty()) Say(backNote_);
            backNote_.clear();
            break;
        case TSlotEventKind::PortNotUsable: Say("the port is not usable yet: " + e.text); break;
        case TSlotEventKind::ReconnectFailed:
            if (!e.repeated) Say("reconnecting failed, trying again: " + e.text); // the same refusal once
            break;
        case TSlotEventKind::SourceChosen: Say(e.text); break;
        case TSlotEventKind::ExchangeLog: Say(Trimmed(e.text)); break;
        case TSlotEventKind::AddressShown:
            if (!e.text.empty()) Say(e.text);
            break;
        case TSlotEventKind::ErrorShown: Say("error: " + e.text); break;
        case TSlotEventKind::ConfigGoingOut: break;
        case TSlotEventKind::SendStopped:
            sendStopped_ = true;
            Say("the send was stopped after " + std::to_string(e.result.sent) + " of " +
                std::to_string(e.result.total) + " bytes");
            break;
        case TSlotEventKind::ConfigSent: break;
        case TSlotEventKind::ExchangeEnded: Ended(e); break;
        case TSlotEventKind::CheckStarted:
            Say("checking " + AddressText(e.address) + ": up to " +
                std::to_string(slot_->Check().Settings().timeoutMs) + " ms for the device's report");
            break;
        case TSlotEventKind::DeviceTaken:
            if (Checks())
                json_ +=
                    ",\"verified\":null,\"reported\":null,\"device\":" + cport::JsonStringOrNull(e.device);
            DeviceDone();
            break;
        case TSlotEventKind::Checked: Checked(e.check); break;
        case TSlotEventKind::LabelSubmitted: break;
        case TSlotEventKind::LabelDone: LabelDone(e.label); break;
        case TSlotEventKind::ConsoleData:
            // The line is not quiet yet: the wait for quiet starts again.
            if (!armed_) ArmTimer(quietTimer_, slot_->Check().Settings().quietMs);
            break;
        case TSlotEventKind::ConsoleLine: ConsoleLine(e.text); break;
        case TSlotEventKind::Warning: Say("Warning : " + e.text); break;
        }
    }

    bool Checks() const { return slot_->Check().Verifies() || slot_->Check().Identifies(); }

    void Ended(const TSlotEvent& e) {
        // A line typed while this exchange ran is not a trigger for the next one; what comes
        // after its answer line is.
        if (o_.trigger == TTrigger::Enter && !inputEnded_) ReadInput(true);
        json_ = "{\"address\":" + cport::JsonString(e.address) +
                ",\"outcome\":" + cport::JsonString(OutcomeText(e.result.outcome)) +
                ",\"sent\":" + std::to_string(e.result.sent) +
                ",\"total\":" + std::to_string(e.result.total) +
                ",\"s_to_r_ms\":" + cport::JsonMilliseconds(e.sToRMs) +
                ",\"r_to_end_ms\":" + cport::JsonMilliseconds(e.rToEndMs);
        if (!e.step.empty()) json_ += ",\"step\":" + cport::JsonString(e.step);
        if (e.confirmed) {
            // The board's own address; its check follows.
            json_ = "{\"address\":" + cport::JsonString(e.address) + ",\"outcome\":\"confirmed\"" +
                    json_.substr(json_.find(",\"sent\""));
            return;
        }
        if (e.result.outcome == TOutcome::Sent) return; // the check's start or the identity taken follows
        failed_ = true;
        if (Checks()) json_ += ",\"verified\":null,\"reported\":null,\"device\":null";
        DeviceDone();
    }

    void Checked(const TCheckResult& result) {
        const bool verified = result.outcome == TCheckOutcome::Verified;
        Say(std::string(CheckOutcomeText(result.outcome)) + ": " + AddressText(result.address) +
            (result.reported.empty() ? "" : ", the device reports " + result.reported) +
            (result.device.empty() ? "" : ", device " + result.device) +
            (result.why.empty() ? "" : "; " + result.why));
        if (!verified) failed_ = true;
        json_ += std::string(",\"verified\":") + (verified ? "true" : "false") +
                 ",\"reported\":" + cport::JsonStringOrNull(result.reported) +
                 ",\"device\":" + cport::JsonStringOrNull(result.device);
        DeviceDone();
    }

    void LabelDone(const TLabelResult& r) {
        const std::string address = r.content.digits;
        if (r.printed) {
            Say("label " + AddressText(address) + ": " + r.where);
            return;
        }
        Say("error: label " + AddressText(address) + " not printed: " + r.error +
            " (print it again with: " + ReprintCommand(address, o_) + ")");
    }

    // A device is done with: its line goes out, and the console trigger waits for quiet.
    void DeviceDone() {
        std::fprintf(setup_.out, "%s}\n", json_.c_str());
        std::fflush(setup_.out);
        json_.clear();
        ++ended_;
        if (o_.trigger == TTrigger::Console && slot_->Check().Settings().quietMs > 0) {
            armed_ = false;
            ArmTimer(quietTimer_, slot_->Check().Settings().quietMs);
        }
        if (o_.trigger == TTrigger::Now || (o_.count > 0 && ended_ >= o_.count)) done_ = true;
    }

    void StartTimer(TSlotTimer timer, int ms) override {
        ArmTimer(timer == TSlotTimer::NoAnswer ? timer_ : checkTimer_, ms);
    }
    void StopTimer(TSlotTimer timer) override {
        ArmTimer(timer == TSlotTimer::NoAnswer ? timer_ : checkTimer_, 0);
    }

    void SendStarting(const std::function<void()>& cancel) override {
        // A device that stops reading holds the send for its whole timeout (hours for a large
        // file): a stop ends it at once.
        sendStop_ = std::make_unique<TStopOnSignal>(signals_, cancel);
    }
    bool SendEnded() override {
        const bool fired = sendStop_ && sendStop_->Fired();
        sendStop_.reset();
        return fired;
    }

    static void ArmTimer(int fd, int ms) {
        itimerspec spec{};
        spec.it_value.tv_sec = ms / 1000;
        spec.it_value.tv_nsec = long(ms % 1000) * 1000000L;
        ::timerfd_settime(fd, 0, &spec, nullptr);
    }

    void Say(const std::string& text) {
        std::fprintf(setup_.err, "mac-station: %s\n", text.c_str());
        std::fflush(setup_.err);
    }

    TStationSetup setup_;
    const TStationOptions& o_;
    std::regex pattern_{o_.consolePattern};
    std::unique_ptr<cport::TComPort> port_;
    std::unique_ptr<TStationSlot> slot_;
    std::shared_ptr<const TDialogue> dialogue_;
    std::string json_;  // of the device whose line is being made
    bool armed_ = true; // the console trigger may start an exchange
    int checkTimer_ = -1, quietTimer_ = -1;
    std::string devicePath_;
    std::string openNote_, backNote_;
    bool opened_ = false;
    int wake_ = -1, signals_ = -1, timer_ = -1;
    cport::MainThreadWakeup previousWakeup_;
    cport::ErrorDisplay previousDisplay_;
    long pending_ = 0; // triggers waiting for the station to be idle
    long ended_ = 0;
    bool inputEnded_ = false;
    bool failed_ = false;
    bool done_ = false;
    bool stopped_ = false;     // by SIGINT or SIGTERM
    bool sendStopped_ = false; // a send was ended by one, which the loop has still to take
    int status_ = kExitSent;
    std::unique_ptr<TStopOnSignal> sendStop_;
    // A close waits until the data has left, this long before it says so and waits on: the
    // station's caller waits for its exit anyway, and a device still taking the last
    // configuration must get it whole (far more than a MAC file needs at the usual rates).
    static constexpr int kDrainMs = 5000;
};

THeadlessStation::THeadlessStation(TStationSetup setup) : impl_(std::make_unique<Impl>(std::move(setup))) {}

THeadlessStation::~THeadlessStation() = default;

int THeadlessStation::Run() {
    return impl_->Run();
}
