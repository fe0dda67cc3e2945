#include "station/HeadlessStation.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>

#include "device/OpenRefusal.h"
#include "device/PortWatch.h"
#include "device/SerialDevice.h"
#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/FileCalls.h"
#include "platform/JsonText.h"
#include "platform/MainThread.h"
#include "platform/WinErrorCodes.h"
#include "port/ComPort.h"
#include "port/ProgramSettings.h"
#include "port/SettingText.h"
#include "station/BlockSettings.h"
#include "station/BoardAddresses.h"
#include "station/BoardSerial.h"
#include "station/ConsoleTrigger.h"
#include "station/DeviceLines.h"
#include "station/Dialogue.h"
#include "station/LabelReprint.h"
#include "station/LedgerSource.h"
#include "station/MacFile.h"
#include "station/ProductionRecord.h"
#include "station/SerialBinding.h"
#include "station/SharedLedgerSource.h"
#include "station/SharedMacSource.h"
#include "station/StationLoop.h"
#include "station/StationName.h"
#include "station/StationSlot.h"
#include "station/Transcript.h"

namespace {

// Where the window keeps its port settings.

std::string Trimmed(std::string line) {
    while (!line.empty() && (line.front() == '\r' || line.front() == '\n'))
        line.erase(0, 1);
    return line;
}

} // namespace

class THeadlessStation::Impl {
public:
    explicit Impl(TStationSetup setup) : setup_(std::move(setup)), o_(setup_.options) {}

    ~Impl() {
        for (auto& r : runs_) {
            r->slot.reset(); // its labels, watch and exchange end while the port is still there
            if (r->port && r->port->Connected()) cport::Guarded([&] { r->port->SetConnected(false); });
            r->port.reset();
        }
        runs_.clear();
        shared_.reset();
        sharedLedger_.reset();
        cport::SetMainThreadWakeup(previousWakeup_);
        cport::SetErrorDisplay(previousDisplay_);
    }

    int Run() {
        previousDisplay_ = cport::SetErrorDisplay([this](const std::string& m) { Say("error: " + m); });
        std::vector<std::optional<std::string>> ports;
        for (const std::string& p : o_.ports)
            ports.emplace_back(p);
        if (ports.empty()) ports.emplace_back(o_.port); // none: the window's stored port
        // A port that cannot be opened is found before the MAC file and its record are touched.
        bool usable = true;
        for (const auto& p : ports)
            if (p && !PortUsable(*p)) usable = false;
        if (!usable || !DistinctPorts()) return kExitBadInput;
        if (o_.reworkSame && LedgerRefused("--rework same")) return kExitBadInput;
        if (o_.addresses > 1 && LedgerRefused("--addresses")) return kExitBadInput;
        if (!ReadDialogue()) return kExitBadInput;
        for (size_t i = 0; i < ports.size(); ++i)
            if (!PreparePort(int(i) + 1, ports[i])) return kExitBadInput;
        for (auto& r : runs_)
            if (!ConfigureCheck(*r)) return kExitBadInput;
        for (auto& r : runs_)
            if (!OpenMacFile(*r)) return kExitBadInput;
        // Read once the source settled what a stop left open: those are burnt, and bound.
        if (o_.scan && setup_.record)
            if (const int error = binding_.Read(recordPath_); error != 0) {
                Say("error: the record " + recordPath_ + " cannot be read: " + std::strerror(error));
                return kExitBadInput;
            }
        // A station for boards back for rework has work left when the block is used up.
        if (runs_.front()->slot->Exchange().Source().Exhausted() && !o_.reworkSame) return kExitUsedUp;
        if (!OpenEvents()) return kExitFailed;
        for (auto& r : runs_)
            if (!OpenPort(*r)) return kExitBadInput;
        StartLabels();
        if (o_.trigger == TTrigger::Now)
            for (auto& r : runs_)
                r->pending = 1;
        Loop();
        FinishSends();
        for (auto& r : runs_) {
            r->slot->GiveUpCheck("the station ended before the device reported");
            r->slot->DrainLabels(); // their failures go to the record, still open here
            r->lines.Flush("the station ended before the label's result");
        }
        if (sendStopped_ && !stopped_) Stop(); // the signal that ended the last send
        for (auto& r : runs_)
            r->slot->Exchange().Release();
        for (auto& r : runs_)
            ReleasePort(*r);
        // A conflict with the ledger is never a success, however the exchanges went.
        if (Ledger() && Ledger()->Conflicts() > 0) failed_ = true;
        return status_ != kExitSent ? status_ : failed_ ? kExitFailed : kExitSent;
    }

private:
    // One port and its slot, with the loop's state of that slot.
    struct TRun : TSlotFrontEnd {
        TRun(Impl& s, int n) : station(s), number(n) {}
        Impl& station;
        int number;       // from 1, in the order of --port
        std::string name; // the port as given (or stored)
        std::unique_ptr<cport::TComPort> port;
        std::unique_ptr<TStationSlot> slot;
        int timer = -1, checkTimer = -1, quietTimer = -1;
        std::string json;        // of the device whose line is being made
        TConsoleTrigger trigger; // --trigger console: the same rule as the window's panels
        bool over = false;       // --trigger now: this slot has had its exchange; or its port closed
        long pending = 0;        // triggers waiting for the slot to be idle
        // With --scan: the boards of those triggers, each its serial and, back for rework,
        // its own address; and the board of the exchange or check now.
        std::deque<std::pair<std::string, std::string>> boards;
        std::string serial, rework;
        std::string devicePath;
        TDeviceLines lines{station.setup_.out}; // a slot's lines in the order its devices were done
        std::unique_ptr<TStationLoop::TStopWatch> sendStop;

        void Event(const TSlotEvent& e) override { station.Event(*this, e); }
        void StartTimer(TSlotTimer t, int ms) override {
            station.ArmTimer(t == TSlotTimer::NoAnswer ? timer : checkTimer, ms);
        }
        void StopTimer(TSlotTimer t) override {
            station.ArmTimer(t == TSlotTimer::NoAnswer ? timer : checkTimer, 0);
        }
        void SendStarting(const std::function<void()>& cancel) override {
            // A device that stops reading holds the send for its whole timeout (hours for a
            // large file): a stop ends it at once.
            sendStop = station.loop_->WatchStop(cancel);
        }
        bool SendEnded() override {
            const bool fired = sendStop && sendStop->Fired();
            sendStop.reset();
            return fired;
        }
    };

    bool Several() const { return runs_.size() > 1 || o_.ports.size() > 1; }

    // ---------------------------------------------------------------- start-up

    bool PortUsable(const std::string& port) {
        const std::string path = cport::DevicePathFor(port);
        std::string why;
        if (cport::PortWatch::Usable(path, &why)) return true;
        cport::TFileStatus st;
        const int code = cport::StatusOfPath(path, st) != 0             ? cport::ERROR_FILE_NOT_FOUND
                         : !st.character || cport::KnownNotSerial(path) ? cport::ERROR_INVALID_FUNCTION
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
        if (dialogue_->addresses > o_.addresses) {
            Say("error: " + dialogue_->name + " sends address " + std::to_string(dialogue_->addresses) +
                " of a board ({mac#" + std::to_string(dialogue_->addresses) + "}): give --addresses " +
                std::to_string(dialogue_->addresses) + " or more");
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

    // One device named twice, also under two names (a by-id link and its ttyUSB0), would be
    // two slots writing into one device.
    bool DistinctPorts() {
        std::vector<std::pair<std::uint64_t, std::string>> seen;
        bool distinct = true;
        for (const std::string& p : o_.ports) {
            cport::TFileStatus st;
            if (cport::StatusOfPath(cport::DevicePathFor(p), st) != 0) continue;
            for (const auto& [device, name] : seen)
                if (device == st.device) {
                    Say("error: --port " + p + " names the same device as --port " + name);
                    distinct = false;
                }
            seen.emplace_back(st.device, p);
        }
        return distinct;
    }

    // Boards of several addresses and boards back for rework draw from mac.txt alone: a ledger
    // hands out one address at a time, each once.
    bool LedgerRefused(const std::string& with) {
        try {
            if (!StationLedgerSettings(o_)) return false;
            Say("error: a ledger is named (--ledger, or \"mac-station ledger use\"): with " + with +
                " the station draws from the MAC file alone; give --ledger none");
        } catch (const std::exception& e) {
            Say(std::string("error: ") + e.what());
        }
        return true;
    }

    // The port's settings: the window's stored ones, the options over them; and the slot on it.
    bool PreparePort(int number, const std::optional<std::string>& name) {
        if (!o_.transcripts.empty())
            if (const auto problem = TTranscript::FolderProblem(o_.transcripts)) {
                Say("error: --transcripts: " + *problem);
                return false;
            }
        auto run = std::make_unique<TRun>(*this, number);
        if (o_.trigger == TTrigger::Console) run->trigger.SetPattern(o_.consolePattern);
        TRun& r = *run;
        runs_.push_back(std::move(run));
        r.name = name.value_or("");
        r.port = std::make_unique<cport::TComPort>();
        r.port->SetName(cport::kPortKey);
        std::string path = o_.macFile ? *o_.macFile : setup_.programFolder + TMacFile::kFileName;
        const size_t slash = path.rfind('/');
        TSlotSetup slot;
        slot.place.folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        slot.place.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        slot.place.record = setup_.record;
        if (o_.lastAddress) slot.place.lastAddress = [last = *o_.lastAddress] { return last; };
        const TStationOptions options = o_;
        slot.ledger = [options] { return StationLedgerSettings(options); };
        const std::string station = o_.station ? *o_.station : StoredStationName();
        slot.station = [station] { return station; };
        slot.noAnswerMs = o_.timeoutMs;
        slot.noAnswerGivesBack = true; // nobody is there to see a late answer
        slot.retries = o_.retries;
        slot.place.addresses = [n = o_.addresses] { return n; };
        slot.consoleLines = o_.trigger == TTrigger::Console;
        slot.drainMs = kDrainMs;
        slot.transcripts = o_.transcripts;
        slot.dialogue = dialogue_;
        slot.stepTimeouts = o_.stepTimeouts;
        recordPath_ = slot.place.folder + TProductionRecord::kFileName;
        slot.serialMustMatch = o_.serialMustMatch;
        std::optional<TLedgerSettings> ledger;
        if (o_.ports.size() > 1) try {
                ledger = StationLedgerSettings(o_);
                if (ledger) ledger->Check();
            } catch (const std::exception& e) {
                Say(std::string("error: ") + e.what());
                return false;
            }
        if (ledger) {
            // One name, one journal and one lease for every slot: the station's, named as with
            // its first port when no name is chosen (in the record and on labels too).
            if (station.empty() && number > 1)
                slot.station = [this] { return runs_.front()->slot->StationName(); };
            slot.source = [this, settings = *ledger, number, folder = slot.place.folder] {
                if (!sharedLedger_) {
                    sharedLedger_ = std::make_unique<TSharedLedgerSource>(
                        settings, runs_.front()->slot->StationName(), folder);
                    sharedLedger_->Ledger().SetConflictSink(
                        [this](const std::string& m) { Say("Warning : " + m); });
                    Say(sharedLedger_->Ledger().Describe());
                }
                return sharedLedger_->Slot(number);
            };
        } else if (o_.ports.size() > 1 || o_.reworkSame) {
            // A board back for rework gets an address already spent: only the shared source,
            // which writes each line for the address it is given, sends that.
            if (!shared_) {
                shared_ = std::make_unique<TSharedMacSource>(slot.place.folder, slot.place.record,
                                                             slot.place.fileName);
                shared_->SetLastAddress(slot.place.lastAddress ? slot.place.lastAddress : LoadLastAddress);
                shared_->SetAddresses(o_.addresses);
            }
            TSharedMacSource* shared = shared_.get();
            slot.source = [shared, number] { return shared->Slot(number); };
        }
        r.slot = std::make_unique<TStationSlot>(*r.port, static_cast<TSlotFrontEnd&>(r), slot);
        const std::string refused = r.slot->RestorePort([&] {
            TPortOverrides overrides = o_;
            overrides.port = name;
            return overrides;
        }());
        if (!refused.empty()) {
            Say("error: " + refused);
            return false;
        }
        // Nothing here waits on a drained line: each write's drain would be one more hand-over to
        // the loop, shared by every slot.
        cport::TComEvents events = r.port->Events();
        events.Exclude(cport::evTxEmpty);
        r.port->SetEvents(events);
        return true;
    }

    bool ConfigureCheck(TRun& r) {
        TCheckSettings settings;
        settings.verify = o_.verify;
        settings.identify = o_.identify;
        settings.timeoutMs = o_.verifyTimeoutMs;
        settings.quietMs = o_.quietMs.value_or(o_.verify.empty() ? 0 : 2000);
        try {
            r.slot->ConfigureCheck(settings);
        } catch (const std::invalid_argument& e) {
            Say(std::string("error: ") + e.what());
            return false;
        }
        return true;
    }

    bool OpenMacFile(TRun& r) {
        const std::string line = r.slot->ChooseSource();
        if (r.slot->Choice().Refused()) {
            Say("error: " + r.slot->Choice().Refusal());
            return false;
        }
        if (!line.empty()) Say(line);
        try {
            r.slot->Load();
        } catch (const std::exception& e) {
            Say(std::string("error: ") + e.what());
            return false;
        }
        return true;
    }

    TLedgerSource* Ledger() const {
        if (sharedLedger_) return &sharedLedger_->Ledger();
        return runs_.empty() ? nullptr : runs_.front()->slot->Choice().Ledger();
    }

    bool OpenEvents() {
        std::string error;
        loop_ = TStationLoop::Create(setup_.input, error);
        bool ok = loop_ != nullptr;
        for (auto& r : runs_) {
            for (int* timer : {&r->timer, &r->checkTimer, &r->quietTimer}) {
                if (ok) *timer = loop_->AddTimer(error);
                ok = ok && *timer >= 0;
            }
        }
        if (!ok) {
            Say("error: cannot set up the event loop: " + error);
            return false;
        }
        previousWakeup_ = cport::SetMainThreadWakeup(loop_->Waker());
        return true;
    }

    bool OpenPort(TRun& r) {
        cport::TComPort& port = *r.port;
        r.devicePath = cport::DevicePathFor(port.Port());
        try {
            r.slot->Open();
        } catch (const std::exception& e) {
            Say("error: cannot open " + r.devicePath +
                (o_.baud ? " at " + std::to_string(*o_.baud) + " bits per second" : "") + ": " + e.what());
            return false;
        }
        const std::uint32_t rate = port.LineRate(); // what the line runs at, not what was asked
        Say(r, "port " + r.devicePath + " open, " +
                   (rate ? std::to_string(rate) : cport::BaudRateText(port.BaudRate())) + " " +
                   cport::DataBitsText(port.DataBits()) + "-" + cport::ParityText(port.Parity().Bits()) +
                   "-" + cport::StopBitsText(port.StopBits()) + ", " +
                   cport::FlowControlText(port.FlowControl().FlowControl()));
        return true;
    }

    // The port's close purges what is still queued: it comes only once the last device's
    // data has left the line, and then gives the line back as it found it. Data held up longer
    // (a line stopped by flow control) is waited for until it is out, or until SIGINT or
    // SIGTERM gives it up; after a stop the close comes at once.
    void ReleasePort(TRun& r) {
        r.slot->StopWatch();
        cport::TComPort& port = *r.port;
        cport::Guarded([&] {
            r.slot->Close([&] {
                if (stopped_) return;
                try {
                    if (port.DrainOutput(kDrainMs)) return;
                    Say(r, "the port " + r.devicePath +
                               " still has data to send; it is closed at exit, once that is out (SIGINT or "
                               "SIGTERM gives it up)");
                    const auto stop = loop_->WatchStop([&port] { port.CancelTransfers(); }); // ends the drain
                    try {
                        while (!port.DrainOutput(60000)) {
                        }
                    } catch (const std::exception&) {
                        if (!stop->Fired()) throw;
                    }
                    if (stop->Fired()) {
                        Say(r, "the data still to send was given up");
                        stopped_ = true; // the other ports give theirs up too
                    }
                } catch (const std::exception& e) {
                    Say(r, std::string("error: ") + e.what()); // a device that fails takes nothing more
                }
            });
        });
    }

    // ---------------------------------------------------------------- labels

    void StartLabels() {
        if (!o_.label || !setup_.labels) return;
        Say(setup_.labels->Describe());
        for (auto& r : runs_)
            r->slot->UseLabels(setup_.labels, o_.label->timeoutMs, o_.label->layout);
    }

    // ---------------------------------------------------------------- the loop

    bool AllOver() const {
        for (const auto& r : runs_)
            if (!r->over) return false;
        return true;
    }

    bool AnyBusy() const {
        for (const auto& r : runs_)
            if (r->pending > 0 || r->slot->Busy()) return true;
        return false;
    }

    void Loop() {
        const bool readInput = o_.trigger == TTrigger::Enter;
        const size_t n = runs_.size();
        TStationLoop::TWoken woken;
        while (!done_) {
            if (sendStopped_ && !stopped_) {
                Stop();
                break;
            }
            if (ending_ && !AnyInFlight()) break;
            for (auto& r : runs_) {
                if (done_ || ending_) break;
                // A trigger while the port is away sends nothing and is not kept: the device it
                // was meant for may be long gone when the port is back.
                if (r->pending > 0 && !r->port->Connected()) DropTriggers(*r);
                if (!r->slot->Busy() && r->pending > 0 && r->port->Connected()) StartExchange(*r);
            }
            if (done_ || (ending_ && !AnyInFlight())) break;
            if (readInput && inputEnded_ && !AnyBusy()) break;
            std::string error;
            if (!loop_->Wait(readInput && !inputEnded_, woken, error)) {
                Say("error: " + error);
                status_ = kExitFailed;
                break;
            }
            // Only what was queued so far: flooded ports queue on and on, and each piece queued
            // wakes the loop again, so timers, input and signals keep their turn.
            if (woken.wake) cport::CheckSynchronizeQueued();
            for (size_t i = 0; i < n; ++i) {
                TRun& r = *runs_[i];
                if (woken.timers[size_t(r.timer)]) r.slot->TimerFired(TSlotTimer::NoAnswer);
                if (woken.timers[size_t(r.checkTimer)]) r.slot->TimerFired(TSlotTimer::Check);
                if (woken.timers[size_t(r.quietTimer)]) r.trigger.Quiet();
            }
            if (woken.input) ReadInput(false);
            if (woken.stop) Stop();
        }
    }

    void ArmTimer(int timer, int ms) { loop_->ArmTimer(timer, ms); }

    void DropTriggers(TRun& r) {
        Say(r, "the port " + r.devicePath + " is away: " + std::to_string(r.pending) +
                   (r.pending == 1 ? " trigger" : " triggers") +
                   " sent nothing; trigger again once it is back");
        r.pending = 0;
        r.boards.clear();
    }

    void StartExchange(TRun& r) {
        --r.pending;
        // With several slots --count counts the exchanges started: none is cut off at the end.
        if (o_.count > 0 && started_ >= o_.count) {
            r.pending = 0;
            r.boards.clear();
            return;
        }
        if (o_.scan) {
            if (r.boards.empty()) return; // a trigger without its board programs nothing
            std::tie(r.serial, r.rework) = r.boards.front();
            r.boards.pop_front();
            r.slot->SetBoard(r.serial, r.rework);
        }
        const TAddressSource& source = r.slot->Exchange().Source();
        if (!source.Reserved() && source.Exhausted() && r.rework.empty()) {
            r.slot->Press(); // says "Give me a MAC address"
            End(kExitUsedUp);
            return;
        }
        try {
            r.slot->Press();
        } catch (const std::exception& e) {
            Say(r, std::string("error: ") + e.what()); // the address was given back
            return;
        }
        if (r.slot->InExchange()) ++started_;
        if (!source.Reserved() && !r.slot->InExchange()) {
            if (source.Exhausted()) {
                End(kExitUsedUp);
            } else if (Ledger() && Ledger()->Lost()) {
                // Released, or the name was taken elsewhere: this station programs nothing more.
                End(kExitFailed);
            } else if (Ledger()) {
                // The ledger did not answer in time: nothing was sent; the next trigger tries again.
                failed_ = true;
                if (o_.trigger == TTrigger::Now) done_ = true;
            } else {
                // The reservation itself failed (the disk or the record): nothing can be sent.
                End(kExitBadInput);
            }
        }
    }

    // Nothing more is started; the exchanges and checks of the other slots end as they would.
    void End(int status) {
        status_ = status;
        ending_ = true;
        for (auto& r : runs_) {
            r->pending = 0;
            r->boards.clear();
        }
    }

    bool AnyInFlight() const {
        for (const auto& r : runs_)
            if (r->slot->Busy()) return true;
        return false;
    }

    void Stop() {
        const std::string name = loop_->TakeStop();
        Say("stopped by " + name);
        stopped_ = true;
        for (auto& r : runs_) {
            if (r->slot->InExchange()) {
                r->slot->GiveBack(TOutcome::GivenBack, "stopped by " + name + " before the answer");
                status_ = kExitFailed;
            }
            if (r->slot->Check().Running()) {
                r->slot->GiveUpCheck("stopped by " + name + " before the device reported");
                status_ = kExitFailed;
            }
            r->slot->StopSend(); // its end comes as a completion (FinishSends)
        }
        done_ = true;
    }

    bool AnySending() const {
        for (const auto& r : runs_)
            if (r->slot->Sending()) return true;
        return false;
    }

    // Sends still under way end by themselves, or at SIGINT or SIGTERM; each is recorded.
    void FinishSends() {
        bool said = stopped_;
        while (AnySending()) {
            if (!said) Say("waiting for the data still going out (SIGINT or SIGTERM gives it up)");
            said = true;
            TStationLoop::TWoken woken;
            std::string error;
            if (!loop_->Wait(false, woken, error)) break;
            if (woken.wake) cport::CheckSynchronizeQueued();
            if (woken.stop) Stop();
        }
    }

    // Reads what standard input has; each line is a trigger, or, during an exchange,
    // ignored. `drain` reads without waiting only what is there already.
    void ReadInput(bool drain) {
        for (;;) {
            char buf[4096];
            const long n = loop_->ReadInput(buf, sizeof buf, drain);
            if (n == -2) return; // nothing more there now
            if (n <= 0) {
                inputEnded_ = true;
                return;
            }
            for (long i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    if (Several() || o_.scan) inputLine_ += buf[i];
                    continue;
                }
                if (Several()) {
                    SlotLine(inputLine_);
                    inputLine_.clear();
                    continue;
                }
                TRun& r = *runs_.front();
                std::string line = std::move(inputLine_);
                inputLine_.clear();
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (r.slot->InExchange() || drain) {
                    if (o_.scan) // a board that is not programmed: the status says so
                        Refuse("the serial " + line + " came during an exchange: refused, nothing sent");
                    else
                        Say("a line on standard input during an exchange was ignored");
                    continue;
                }
                if (o_.scan)
                    Scanned(r, line);
                else
                    Trigger(r);
            }
            if (!drain) return;
        }
    }

    void Trigger(TRun& r) {
        // The operator moved on to the next device before this one reported.
        r.slot->GiveUpCheck("the next device was triggered before this one reported");
        ++r.pending;
        if (!r.port->Connected()) DropTriggers(r);
    }

    // With several slots a line is "[SLOT] [TEXT]": its first word names a slot by its number
    // or its port as given; an empty line, every slot that is idle and connected.
    void SlotLine(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (o_.scan) {
            ScannedLine(line);
            return;
        }
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) {
            for (auto& r : runs_)
                if (!r->over && r->pending == 0 && !r->slot->InExchange() && r->port->Connected())
                    Trigger(*r);
            return;
        }
        const size_t end = line.find_first_of(" \t", first);
        const std::string word =
            line.substr(first, end == std::string::npos ? std::string::npos : end - first);
        for (auto& r : runs_) {
            if (word != std::to_string(r->number) && word != r->name) continue;
            if (r->over || r->pending > 0 || r->slot->InExchange())
                Say(*r, "a line for slot " + std::to_string(r->number) + " while it is busy was refused");
            else
                Trigger(*r);
            return;
        }
        Say("a line for an unknown slot \"" + word + "\" was refused");
    }

    // ---------------------------------------------------------------- scanned serials

    // With several slots and --scan a line is "SLOT SERIAL"; a serial alone goes to the
    // lowest slot that is idle and connected (a serial that names a slot needs its slot).
    void ScannedLine(const std::string& line) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) {
            Refuse("an empty line programs nothing: a serial is needed (\"SLOT SERIAL\", or the serial alone "
                   "for the next ready slot)");
            return;
        }
        const size_t end = line.find_first_of(" \t", first);
        const std::string word =
            line.substr(first, end == std::string::npos ? std::string::npos : end - first);
        const size_t rest = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
        for (auto& r : runs_) {
            if (word != std::to_string(r->number) && word != r->name) continue;
            if (rest == std::string::npos)
                Refuse(*r,
                       "a line for slot " + std::to_string(r->number) + " without a serial programs nothing");
            else if (!Ready(*r))
                Refuse(*r, "a line for slot " + std::to_string(r->number) + " while it is busy was refused");
            else
                Scanned(*r, line.substr(rest));
            return;
        }
        if (rest != std::string::npos) {
            // Two words, the first no slot's: a slot meant and mistyped, or a serial with a space.
            Refuse("a line for an unknown slot \"" + word + "\" was refused");
            return;
        }
        for (auto& r : runs_)
            if (Ready(*r)) {
                Scanned(*r, word);
                return;
            }
        Refuse("no slot is ready for the serial " + word + ": refused, nothing sent");
    }

    bool Ready(const TRun& r) const {
        return !r.over && r.pending == 0 && !r.slot->Busy() && r.port->Connected();
    }

    // A board's serial for slot `r`: checked, then the board waits for the slot.
    void Scanned(TRun& r, const std::string& serial) {
        if (const auto problem = BoardSerialProblem(serial)) {
            Refuse(r, "nothing programmed: " + *problem);
            return;
        }
        for (const auto& other : runs_) {
            bool queued = other->serial == serial && (other->slot->Busy() || !other->json.empty());
            for (const auto& [s, rework] : other->boards)
                queued = queued || s == serial;
            if (queued) {
                Refuse(r, "the serial " + serial + " is being programmed already: refused, nothing sent");
                return;
            }
        }
        std::string rework;
        std::vector<std::string> bound = binding_.Addresses(serial);
        if (bound.empty() && Ledger()) {
            // Another station's board back here: the ledger knows what this record does not.
            try {
                bound = Ledger()->SerialAddresses(serial);
            } catch (const std::exception& e) {
                Say(r, "Warning : the ledger cannot say whether the serial " + serial +
                           " has an address at another station (" + e.what() +
                           "); this station's record has none");
            }
        }
        if (!bound.empty()) {
            std::string list;
            for (const std::string& a : bound)
                list += (list.empty() ? "" : ", ") + AddressText(a);
            Say(r, "the serial " + serial + " is bound to " + list + " already");
            if (!o_.reworkSame) {
                Refuse(r, "rework refused, nothing sent (--rework same sends a board its own address again)");
                return;
            }
            // The record as it is now, every line of it: nothing else decides whose the address is.
            TSerialBinding now;
            if (const int error = now.Read(recordPath_); error != 0) {
                Refuse(r, "rework refused, nothing sent: the record " + recordPath_ +
                              " cannot be read: " + std::strerror(error));
                return;
            }
            const std::optional<std::string> own = now.OwnAddress(serial);
            if (!own) {
                Refuse(r, "rework refused, nothing sent: the record shows no address given to the serial " +
                              serial + " alone");
                return;
            }
            rework = *own;
            Say(r,
                "rework: the serial " + serial + " gets its own address " + AddressText(rework) + " again");
        }
        r.boards.emplace_back(serial, rework);
        Trigger(r);
    }

    void Refuse(const std::string& text) {
        failed_ = true;
        Say(text);
    }
    void Refuse(const TRun& r, const std::string& text) {
        failed_ = true;
        Say(r, text);
    }

    void ConsoleLine(TRun& r, const std::string& line) {
        const auto verdict =
            r.trigger.Line(line, r.slot->InExchange() || r.pending > 0 || r.slot->Check().Running());
        if (verdict == TConsoleTrigger::TVerdict::Fire)
            ++r.pending;
        else if (verdict != TConsoleTrigger::TVerdict::NoMatch)
            Say(r, TConsoleTrigger::Ignored(verdict, line));
    }

    // ---------------------------------------------------------------- the slot's events

    void Event(TRun& r, const TSlotEvent& e) {
        switch (e.kind) {
        case TSlotEventKind::PortOpened: break;
        case TSlotEventKind::PortClosed:
            if (r.slot->Closing() || e.lost) break;
            Say(r, "error: the port " + r.devicePath + " closed");
            if (e.inExchange || (o_.count > 0 && ended_ < o_.count) || r.pending > 0) status_ = kExitFailed;
            r.over = true;
            r.pending = 0;
            r.boards.clear();
            if (!Several() || AllOver()) done_ = true;
            break;
        case TSlotEventKind::PortLost:
            Say(r, "the port " + r.devicePath + " went away; waiting for it to come back");
            break;
        case TSlotEventKind::PortBack: Say(r, "port " + r.devicePath + " back, reconnected"); break;
        case TSlotEventKind::PortNotUsable: Say(r, "the port is not usable yet: " + e.text); break;
        case TSlotEventKind::ReconnectFailed:
            if (!e.repeated) Say(r, "reconnecting failed, trying again: " + e.text); // the same refusal once
            break;
        case TSlotEventKind::SourceChosen: Say(r, e.text); break;
        case TSlotEventKind::SourceOrigin: Say(r, e.text); break;
        case TSlotEventKind::ExchangeLog: Say(r, Trimmed(e.text)); break;
        case TSlotEventKind::AddressShown:
            if (!e.text.empty()) Say(r, e.text);
            break;
        case TSlotEventKind::ErrorShown: Say(r, "error: " + e.text); break;
        case TSlotEventKind::ConfigGoingOut: break;
        case TSlotEventKind::SendStopped:
            sendStopped_ = true;
            Say(r, "the send was stopped after " + std::to_string(e.result.sent) + " of " +
                       std::to_string(e.result.total) + " bytes");
            break;
        case TSlotEventKind::ConfigSent: break;
        case TSlotEventKind::ExchangeEnded: Ended(r, e); break;
        case TSlotEventKind::CheckStarted:
            Say(r, "checking " + AddressText(e.address) + ": up to " +
                       std::to_string(r.slot->Check().Settings().timeoutMs) + " ms for the device's report");
            break;
        case TSlotEventKind::DeviceTaken:
            if (Checks(r))
                r.json +=
                    ",\"verified\":null,\"reported\":null,\"device\":" + cport::JsonStringOrNull(e.device);
            DeviceDone(r, e.address); // its label follows
            break;
        case TSlotEventKind::Checked: Checked(r, e.check); break;
        case TSlotEventKind::LabelSubmitted: break;
        case TSlotEventKind::LabelDone: LabelDone(r, e.label); break;
        case TSlotEventKind::ConsoleData:
            // The line is not quiet yet: the wait for quiet starts again.
            if (const int ms = r.trigger.Data(r.slot->Check().Settings().quietMs); ms >= 0)
                ArmTimer(r.quietTimer, ms);
            break;
        case TSlotEventKind::ConsoleLine: ConsoleLine(r, e.text); break;
        case TSlotEventKind::Warning: Say(r, "Warning : " + e.text); break;
        // The disk failed under a reservation: nothing more can be sent, as when it fails at once.
        case TSlotEventKind::ReserveFailed: End(kExitBadInput); break;
        }
    }

    static bool Checks(const TRun& r) { return r.slot->Check().Verifies() || r.slot->Check().Identifies(); }

    void Ended(TRun& r, const TSlotEvent& e) {
        // A line typed while this exchange ran is not a trigger for the next one; what comes
        // after its answer line is. With several slots a line names its slot and is taken as
        // it comes.
        if (o_.trigger == TTrigger::Enter && !inputEnded_ && !Several()) ReadInput(true);
        r.json = "{\"address\":" + cport::JsonString(e.address) +
                 ",\"outcome\":" + cport::JsonString(OutcomeText(e.result.outcome)) +
                 ",\"sent\":" + std::to_string(e.result.sent) +
                 ",\"total\":" + std::to_string(e.result.total) +
                 ",\"s_to_r_ms\":" + cport::JsonMilliseconds(e.sToRMs) +
                 ",\"r_to_end_ms\":" + cport::JsonMilliseconds(e.rToEndMs);
        if (!e.step.empty()) r.json += ",\"step\":" + cport::JsonString(e.step);
        if (o_.scan) {
            r.json += ",\"serial\":" + cport::JsonStringOrNull(r.serial);
            if (!r.rework.empty()) r.json += ",\"rework\":\"same\"";
            // Whatever may be in the board now is its own from here on.
            const bool spent = e.confirmed || !e.result.recorded || e.result.outcome == TOutcome::Sent ||
                               e.result.outcome == TOutcome::Short || e.result.outcome == TOutcome::Failed;
            if (spent && !r.serial.empty()) binding_.Bind(r.serial, e.address);
        }
        if (o_.retries > 0) r.json += ",\"tries\":" + std::to_string(e.tries);
        if (o_.addresses > 1) r.json += ",\"addresses\":" + BoardJson(e.address, o_.addresses);
        if (!e.result.recorded) {
            // The data went out and its outcome is not on record: programming stops here.
            r.json += ",\"recorded\":false";
            DeviceDone(r);
            End(kExitFailed);
            return;
        }
        if (e.confirmed) {
            // The board's own address; its check follows.
            r.json = "{\"address\":" + cport::JsonString(e.address) + ",\"outcome\":\"confirmed\"" +
                     r.json.substr(r.json.find(",\"sent\""));
            return;
        }
        if (e.result.outcome == TOutcome::Sent) return; // the check's start or the identity taken follows
        failed_ = true;
        if (Checks(r)) r.json += ",\"verified\":null,\"reported\":null,\"device\":null";
        DeviceDone(r);
    }

    void Checked(TRun& r, const TCheckResult& result) {
        const bool verified = result.outcome == TCheckOutcome::Verified;
        Say(r, std::string(CheckOutcomeText(result.outcome)) + ": " + AddressText(result.address) +
                   (result.reported.empty() ? "" : ", the device reports " + result.reported) +
                   (result.device.empty() ? "" : ", device " + result.device) +
                   (result.why.empty() ? "" : "; " + result.why));
        if (!verified) failed_ = true;
        r.json += std::string(",\"verified\":") + (verified ? "true" : "false") +
                  ",\"reported\":" + cport::JsonStringOrNull(result.reported) +
                  ",\"device\":" + cport::JsonStringOrNull(result.device);
        DeviceDone(r, verified ? result.address : ""); // only a verified device gets its label
    }

    void LabelDone(TRun& r, const TLabelResult& l) {
        const std::string address = l.content.digits;
        if (l.printed)
            Say(r, "label " + AddressText(address) + ": " + l.where);
        else
            Say(r, "error: label " + AddressText(address) + " not printed: " + l.error +
                       " (print it again with: " + ReprintCommand(address, o_) + ")");
        r.lines.Label(address, l.printed, l.error); // the device's line waited for it
    }

    // A device is done with: its line goes out (once its label's result is in), and the
    // console trigger waits for quiet.
    void DeviceDone(TRun& r, const std::string& labelFor = "") {
        if (r.json.empty()) return; // a check given up after its line went out
        // Which slot comes last, so that a line keeps the order of keys it always had.
        r.lines.Done(std::move(r.json), r.slot->Labels(), labelFor,
                     ",\"slot\":" + std::to_string(r.number) +
                         ",\"port\":" + cport::JsonString(r.devicePath));
        r.json.clear();
        ++ended_;
        if (o_.trigger == TTrigger::Console)
            if (const int ms = r.trigger.DeviceDone(r.slot->Check().Settings().quietMs); ms > 0)
                ArmTimer(r.quietTimer, ms);
        if (o_.trigger == TTrigger::Now) r.over = true;
        if ((o_.trigger == TTrigger::Now && AllOver()) || (o_.count > 0 && ended_ >= o_.count)) done_ = true;
    }

    void Say(const std::string& text) {
        std::fprintf(setup_.err, "mac-station: %s\n", text.c_str());
        std::fflush(setup_.err);
    }
    // With several slots a slot's lines name it.
    void Say(const TRun& r, const std::string& text) {
        Say(Several() ? "slot " + std::to_string(r.number) + ": " + text : text);
    }

    TStationSetup setup_;
    const TStationOptions& o_;
    std::unique_ptr<TSharedMacSource> shared_;          // with several ports; outlives their slots
    std::unique_ptr<TSharedLedgerSource> sharedLedger_; // as shared_, with a ledger
    TSerialBinding binding_; // with --scan: the record's boards and their addresses
    std::string recordPath_;
    std::vector<std::unique_ptr<TRun>> runs_;
    std::shared_ptr<const TDialogue> dialogue_; // one for every slot
    std::unique_ptr<TStationLoop> loop_;        // outlives the runs, whose timers it holds
    cport::MainThreadWakeup previousWakeup_;
    cport::ErrorDisplay previousDisplay_;
    long ended_ = 0;
    long started_ = 0;
    bool ending_ = false; // the supply is out, or the station cannot go on: nothing more starts
    std::string inputLine_;
    bool inputEnded_ = false;
    bool failed_ = false;
    bool done_ = false;
    bool stopped_ = false;     // by SIGINT or SIGTERM
    bool sendStopped_ = false; // a send was ended by one, which the loop has still to take
    int status_ = kExitSent;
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
