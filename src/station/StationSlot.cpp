#include "station/StationSlot.h"

#include <chrono>
#include <thread>
#include <time.h>

#include "device/DeviceIdentity.h"
#include "device/PortWatch.h"
#include "device/SerialDevice.h"
#include "label/LabelOptions.h"
#include "label/LabelSpooler.h"
#include "platform/EComPort.h"
#include "platform/ErrorDisplay.h"
#include "platform/HostName.h"
#include "platform/MainThread.h"
#include "platform/WinErrorCodes.h"
#include "port/ComDataPacket.h"
#include "port/ComPort.h"
#include "port/Transfer.h"
#include "station/DialogueExchange.h"
#include "station/LabelReprint.h"
#include "station/PortSettings.h"
#include "station/StationName.h"
#include "station/StationPort.h"
#include "station/StationSlotDialogue.h"
#include "station/Transcript.h"

namespace {

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// A device that is back but refused the open (its holder hidden from this user) is tried
// again when it changes, or after this.
constexpr int kReopenDelayMs = 1000;

TSlotEvent Event(TSlotEventKind kind) {
    TSlotEvent e{};
    e.kind = kind;
    return e;
}

} // namespace

TStationSlot::TStationSlot(cport::TCustomComPort& port, TSlotFrontEnd& frontEnd, TSlotSetup setup)
    : port_(port), fe_(frontEnd), setup_(std::move(setup)),
      choice_(
          [this] {
              TSourcePlace place = setup_.place;
              place.station = [this] { return StationName(); };
              return place;
          }(),
          setup_.ledger, [this](const std::string& m) { Warn(m); }, setup_.waiter),
      check_(static_cast<TDeviceCheckHost&>(*this)) {
    path_ = setup_.portHint.empty() ? std::string() : cport::DevicePathFor(setup_.portHint);
    if (!setup_.ownDetector) {
        detector_ = std::make_unique<cport::TComDataPacket>();
        detector_->SetCaseInsensitive(true);
        detector_->OnPacket = [this](cport::TComponent*, const std::string& packet) { Packet(packet); };
        detector_->SetComPort(&port_);
    }
    // After the packet detector: a block is checked once the exchange has dealt with it.
    console_.OnLinkRxData = [this](cport::TComponent*, const char* buffer, int count) {
        Console(std::string(buffer, size_t(count)));
    };
    port_.AttachLink(&console_);
    port_.OnAfterOpen = [this](cport::TComponent*) { PortOpened(); };
    port_.OnAfterClose = [this](cport::TComponent*) { PortClosed(); };
    if (!setup_.transcripts.empty())
        transcript_ =
            std::make_unique<TTranscript>(setup_.transcripts, [this](const std::string& w) { Warn(w); });
}

// A send whose device did not take it at once: a thread awaits it on the device (kept alive
// while the port may close) and hands its end to the slot's thread.
class TStationSlot::TSend {
public:
    TSend(std::function<void(int, std::exception_ptr)> done, size_t total)
        : done(std::move(done)), total(total) {
        cport::CreateTransfer(record);
    }
    ~TSend() {
        if (waiter.joinable()) waiter.join();
        cport::ReleaseTransfer(record);
    }
    void Await(std::shared_ptr<cport::SerialDevice> device, std::function<void()> over) {
        waiter = std::thread([this, device = std::move(device), over = std::move(over)] {
            std::uint32_t transferred = 0;
            if (device) device->AwaitTransfer(record->overlapped, transferred);
            over();
        });
    }
    cport::TransferRecord* record = nullptr;
    std::function<void(int, std::exception_ptr)> done;
    size_t total;
    bool config = false; // the configuration data, not "S"
    bool stopped = false;
    std::thread waiter;
};

TStationSlot::~TStationSlot() {
    // Its completion would come too late: the exchange's release records the address spent.
    DropSend();
    labels_.reset();
    closing_ = true;
    watch_.reset();
    port_.OnAfterOpen = nullptr;
    port_.OnAfterClose = nullptr;
    if (exchange_) exchange_->Release();
    if (detector_) detector_->SetComPort(nullptr);
    port_.DetachLink(&console_);
}

// ---------------------------------------------------------------- address source

std::string TStationSlot::ChooseSource() {
    std::string line;
    std::unique_ptr<TAddressSource> source = setup_.source ? setup_.source() : choice_.Make(line);
    if (auto* ledger = dynamic_cast<TLedgerSource*>(source.get())) ledger->SetEarlierName(EarlierName());
    TMacExchangeHost& host = *this;
    // A send still under way belongs to the exchange that goes: its end is not waited for (that
    // exchange's release recorded its address spent).
    DropSend();
    exchange_.reset();
    dialogue_ = nullptr;
    exchange_ = setup_.exchange ? setup_.exchange(host, std::move(source))
                : setup_.dialogue && !setup_.dialogue->designed
                    ? MakeDialogue(std::move(source))
                    : std::make_unique<TMacExchange>(host, std::move(source));
    return line;
}

void TStationSlot::Load() {
    exchange_->Load();
}

// The window once named a station by its host alone; named now by host and port, it takes
// over the journal it finds under the old name, with what the ledger gives to it.
std::string TStationSlot::EarlierName() const {
    if (setup_.station && !setup_.station().empty()) return "";
    const std::string old = cport::HostName();
    return old == StationName() ? "" : old;
}

bool TStationSlot::FollowSettings(std::string& line) {
    line.clear();
    if (!setup_.followSettings) return false;
    if (exchange_ && !choice_.Changed() && exchange_->Source().IsOpen()) return false;
    if (exchange_) exchange_->Release();
    line = ChooseSource();
    return true;
}

void TStationSlot::Release(const std::string& why) {
    check_.GiveUp(why);
    if (exchange_) exchange_->Release();
}

// ---------------------------------------------------------------- the exchange

void TStationSlot::Press() {
    sTime_ = rTime_ = endTime_ = -1;
    exchange_->Press();
}

void TStationSlot::TimerFired(TSlotTimer timer) {
    if (timer == TSlotTimer::Check) {
        check_.Expire();
        return;
    }
    if (!InExchange()) return;
    exchange_->Timeout();
    if (setup_.noAnswerGivesBack)
        exchange_->GiveBack(TOutcome::NoAnswer,
                            "no answer within " + std::to_string(setup_.noAnswerMs) + " ms");
}

void TStationSlot::Packet(const std::string& packet) {
    // A dialogue reads the console's bytes as they come, not the detector's packets.
    if (dialogue_) return;
    // Nothing may travel back into the port's event dispatch: it would end the event thread.
    cport::Guarded([&] {
        if (exchange_) exchange_->Packet(packet);
    });
}

void TStationSlot::GiveBack(TOutcome why, const std::string& detail) {
    if (exchange_) exchange_->GiveBack(why, detail);
}

bool TStationSlot::InExchange() const {
    return exchange_ && exchange_->State() == TExchangeState::AwaitingAnswer;
}

bool TStationSlot::Busy() const {
    return InExchange() || Sending() || check_.Running();
}

void TStationSlot::BeginTranscript() {
    // The transcript runs from the trigger; a press repeated for the address held goes on with it.
    const std::string address = exchange_->Source().Address();
    if (transcript_ && transcribed_ != address) {
        transcript_->Begin(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count(),
                           address);
        transcribed_ = address;
    }
}

void TStationSlot::SendStart(const std::function<void()>& started) {
    BeginTranscript();
    SendAndAwait(port_, "S", started);
    sTime_ = NowMs();
}

void TStationSlot::SendStartThen(const std::function<void()>& started,
                                 std::function<void(std::exception_ptr error)> done) {
    BeginTranscript();
    // A device that stopped reading with its input full holds "S" for the write's timeout.
    Send(
        "S", false, [this, started](int, std::exception_ptr) { started(); },
        [this, done = std::move(done)](int, std::exception_ptr error) {
            sTime_ = NowMs();
            done(error);
        });
}

int TStationSlot::SendConfig(const std::string& data) {
    rTime_ = NowMs();
    answerBlock_ = true;
    return Transmit(data);
}

void TStationSlot::SendConfigThen(const std::string& data,
                                  std::function<void(int sent, std::exception_ptr error)> done) {
    rTime_ = NowMs();
    answerBlock_ = true;
    Send(
        data, true, [this](int, std::exception_ptr) { Emit(Event(TSlotEventKind::ConfigGoingOut)); },
        [this, done = std::move(done)](int sent, std::exception_ptr error) {
            endTime_ = NowMs();
            done(sent, error);
        });
}

void TStationSlot::Send(const std::string& data, bool config,
                        const std::function<void(int, std::exception_ptr)>& started,
                        std::function<void(int sent, std::exception_ptr error)> done) {
    auto send = std::make_unique<TSend>(std::move(done), data.size());
    send->config = config;
    try {
        port_.SendBufferAsync(data.data(), int(data.size()), send->record);
    } catch (...) {
        send->done(0, std::current_exception());
        return;
    }
    started(0, nullptr);
    send_ = std::move(send);
    if (send_->record->overlapped.state == cport::Overlapped::State::Done) {
        SendOver(); // the device took it all at once
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    send_->Await(port_.SharedDevice(), [this, alive] {
        cport::QueueOnMainThread([this, alive] {
            if (alive.lock() && send_) SendOver();
        });
    });
}

void TStationSlot::SendOver() {
    std::unique_ptr<TSend> send = std::move(send_);
    if (send->waiter.joinable()) send->waiter.join();
    int sent = 0;
    std::exception_ptr error;
    try {
        sent = port_.AwaitTransfer(send->record); // over: it does not wait
    } catch (const cport::EComPort& e) {
        // A stopped send of the data is a short one; a stopped "S" failed.
        if (!send->config || !send->stopped || e.WinErrorCode() != cport::ERROR_OPERATION_ABORTED)
            error = std::current_exception();
        sent = int(send->record->overlapped.transferred);
    } catch (...) {
        error = std::current_exception();
    }
    if (send->config && !error && send->stopped && size_t(sent) < send->total) {
        TSlotEvent e = Event(TSlotEventKind::SendStopped);
        e.result.sent = size_t(sent);
        e.result.total = send->total;
        Emit(e);
    }
    send->done(sent, error);
}

void TStationSlot::DropSend() {
    if (!send_) return;
    try {
        port_.CancelTransfers();
    } catch (const std::exception&) {
        // A device that is gone has ended the send itself.
    }
    send_.reset(); // waits for its waiter; the completion it queued finds no send
}

void TStationSlot::StopSend() {
    if (!send_ || send_->stopped) return;
    send_->stopped = true;
    try {
        port_.CancelTransfers();
    } catch (const std::exception&) {
        // A device that is gone has ended the send itself.
    }
}

void TStationSlot::ReserveFailed(const std::string& why) {
    TSlotEvent e = Event(TSlotEventKind::ReserveFailed);
    e.text = why;
    Emit(e);
}

int TStationSlot::Transmit(const std::string& data) {
    struct Record {
        cport::TransferRecord* p = nullptr;
        Record() { cport::CreateTransfer(p); }
        ~Record() { cport::ReleaseTransfer(p); }
    } record;
    // A device that stops reading holds the send for its whole timeout (hours for a large
    // file): the front end may end it at once, and what left is what it sent.
    fe_.SendStarting([this] { port_.CancelTransfers(); });
    bool stopped = false;
    try {
        port_.SendBufferAsync(data.data(), int(data.size()), record.p);
        Emit(Event(TSlotEventKind::ConfigGoingOut));
        const int sent = port_.AwaitTransfer(record.p);
        endTime_ = NowMs();
        fe_.SendEnded();
        return sent;
    } catch (const cport::EComPort& e) {
        endTime_ = NowMs();
        stopped = fe_.SendEnded();
        if (!stopped || e.WinErrorCode() != cport::ERROR_OPERATION_ABORTED) throw;
    } catch (...) {
        endTime_ = NowMs();
        fe_.SendEnded();
        throw;
    }
    TSlotEvent e = Event(TSlotEventKind::SendStopped);
    e.result.sent = record.p->overlapped.transferred;
    e.result.total = data.size();
    Emit(e);
    return int(record.p->overlapped.transferred);
}

void TStationSlot::StartTimer() {
    fe_.StartTimer(TSlotTimer::NoAnswer, setup_.noAnswerMs);
}

void TStationSlot::StopTimer() {
    fe_.StopTimer(TSlotTimer::NoAnswer);
}

void TStationSlot::Log(const std::string& line) {
    TSlotEvent e = Event(TSlotEventKind::ExchangeLog);
    e.text = line;
    Emit(e);
}

void TStationSlot::ShowAddress(const std::string& text) {
    TSlotEvent e = Event(TSlotEventKind::AddressShown);
    e.text = text;
    Emit(e);
}

void TStationSlot::ShowError(const std::string& message) {
    TSlotEvent e = Event(TSlotEventKind::ErrorShown);
    e.text = message;
    Emit(e);
}

void TStationSlot::ShowOrigin(const std::string& text) {
    TSlotEvent e = Event(TSlotEventKind::SourceOrigin);
    e.text = text;
    Emit(e);
}

TExchangePlace TStationSlot::Place() {
    return {StationName(), DevicePath()};
}

std::string TStationSlot::SentNote() {
    return check_.SentNote();
}

void TStationSlot::ConfigSent(const std::string& address) {
    TSlotEvent e = Event(TSlotEventKind::ConfigSent);
    e.address = address;
    Emit(e);
}

// A reservation ends its transcript unless a check follows, which ends it then.
std::string TStationSlot::EndNote(const TExchangeResult& result) {
    if (result.outcome == TOutcome::Sent && check_.Verifies()) return "";
    return EndTranscript(check_.Seen());
}

std::string TStationSlot::EndTranscript(const std::string& serial) {
    if (!transcript_ || transcribed_.empty()) return "";
    transcribed_.clear();
    return transcript_->End(serial);
}

void TStationSlot::Ended(const std::string& address, const TExchangeResult& result) {
    EndExchange(address, result, nullptr);
}

void TStationSlot::EndExchange(const std::string& address, const TExchangeResult& result,
                               const TDialogueResult* dialogue) {
    TSlotEvent ended = Event(TSlotEventKind::ExchangeEnded);
    ended.address = address;
    ended.result = result;
    if (dialogue) {
        ended.confirmed = dialogue->end == TDialogueEnd::Confirmed;
        // The step that failed; already-set says what happened itself.
        if (ended.confirmed && dialogue->check)
            ended.address = dialogue->check->address;
        else if (dialogue->end != TDialogueEnd::Sent && dialogue->end != TDialogueEnd::AlreadySet)
            ended.step = dialogue->step;
    }
    const bool answered = rTime_ >= 0;
    ended.sToRMs = answered && sTime_ >= 0 ? rTime_ - sTime_ : -1;
    ended.rToEndMs = answered ? endTime_ - rTime_ : -1;
    Emit(ended);
    lines_.Clear();
    // An outcome that is not on record stops programming: no check and no label follow it
    // (the record could not take their lines either).
    if (result.outcome != TOutcome::Sent || !result.recorded) return;
    if (dialogue) return; // its steps after the address first (DialogueEnded)
    BeginCheck(address, result);
}

void TStationSlot::BeginCheck(const std::string& address, const TExchangeResult& result) {
    const std::string device = check_.Begin(address, Place(), result.sent, result.total);
    if (check_.Running()) {
        TSlotEvent e = Event(TSlotEventKind::CheckStarted);
        e.address = address;
        Emit(e);
        return; // the label waits for the report
    }
    TSlotEvent e = Event(TSlotEventKind::DeviceTaken);
    e.address = address;
    e.device = device;
    Emit(e);
    Label(address, device);
}

// ---------------------------------------------------------------- the check

void TStationSlot::ConfigureCheck(const TCheckSettings& settings) {
    check_.Configure(settings);
    lines_.Clear();
}

void TStationSlot::GiveUpCheck(const std::string& why) {
    check_.GiveUp(why);
}

void TStationSlot::StartCheckTimer(int ms) {
    fe_.StartTimer(TSlotTimer::Check, ms);
}

void TStationSlot::StopCheckTimer() {
    fe_.StopTimer(TSlotTimer::Check);
}

void TStationSlot::Checked(const TCheckResult& checked) {
    TCheckResult result = checked;
    result.note = EndTranscript(result.device);
    if (exchange_) exchange_->Settle(result);
    TSlotEvent e = Event(TSlotEventKind::Checked);
    e.check = result;
    e.address = result.address;
    e.device = result.device;
    Emit(e);
    // With a check, only a verified device gets its label.
    if (result.outcome == TCheckOutcome::Verified) Label(result.address, result.device);
}

void TStationSlot::Console(const std::string& bytes) {
    if (dialogue_) cport::Guarded([&] { dialogue_->Packet(bytes); });
    // The "R" the exchange answered is the exchange's, not a console line.
    if (answerBlock_) {
        answerBlock_ = false;
        return;
    }
    const bool lines = setup_.consoleLines || check_.Verifies() || check_.Identifies();
    if (!lines) {
        if (transcript_) transcript_->Feed(bytes);
        return;
    }
    if (setup_.consoleLines) Emit(Event(TSlotEventKind::ConsoleData));
    // Line by line: the line that ends a check ends its transcript too, and what follows it
    // in the same block is not that device's.
    for (size_t start = 0; start < bytes.size();) {
        const size_t nl = bytes.find('\n', start);
        const size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
        const std::string piece = bytes.substr(start, end - start);
        start = end;
        if (transcript_) transcript_->Feed(piece);
        lines_.Feed(piece, [&](const std::string& line) {
            check_.Line(line);
            if (!setup_.consoleLines) return;
            TSlotEvent e = Event(TSlotEventKind::ConsoleLine);
            e.text = line;
            Emit(e);
        });
    }
}

// ---------------------------------------------------------------- the port

std::string TStationSlot::DevicePath() const {
    if (!port_.Port().empty() && (port_.Connected() || path_.empty()))
        return cport::DevicePathFor(port_.Port());
    return path_;
}

std::string TStationSlot::StationName() const {
    return ::StationName(setup_.station ? setup_.station() : std::string(), DevicePath());
}

std::string TStationSlot::RestorePort(const TPortOverrides& overrides) {
    return RestoreStationPort(port_, overrides);
}

void TStationSlot::Open() {
    port_.SetConnected(true);
}

void TStationSlot::Close(const std::function<void()>& drain) {
    if (!port_.Connected()) return;
    closing_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{closing_};
    // The close purges what is still queued: the last device's configuration leaves the
    // line first.
    try {
        if (drain)
            drain();
        else
            port_.DrainOutput(setup_.drainMs);
    } catch (const std::exception&) {
        // A device that fails takes nothing more; the close goes ahead.
    }
    port_.SetConnected(false);
}

void TStationSlot::StopWatch() {
    watch_.reset();
}

void TStationSlot::PortOpened() {
    watch_.reset();
    path_ = cport::DevicePathFor(port_.Port());
    identity_ = cport::DeviceIdentity(path_);
    check_.Reopened();
    lines_.Clear();
    TSlotEvent e = Event(TSlotEventKind::PortOpened);
    e.path = path_;
    Emit(e);
}

void TStationSlot::PortClosed() {
    const bool inExchange = InExchange();
    // A press still awaiting "R" can no longer be answered on this opening of the port, and
    // nothing of its address went out: it is given back, and an "R" after a reopen is ignored.
    GiveBack(TOutcome::GivenBack,
             stopReason_.empty() ? "the port closed before the answer" : stopReason_ + " before the answer");
    check_.GiveUp("the port closed before the device reported");
    const bool lost = port_.ConnectionLost() && !closing_;
    TSlotEvent e = Event(TSlotEventKind::PortClosed);
    e.path = path_;
    e.lost = lost;
    e.inExchange = inExchange;
    Emit(e);
    if (!lost) return;
    // Unplugged or hung up: wait for it (by its stable name it comes back whatever its number).
    lastReopenError_.clear();
    WatchForPort(0);
    TSlotEvent l = Event(TSlotEventKind::PortLost);
    l.path = path_;
    Emit(l);
}

void TStationSlot::WatchForPort(int startDelayMs) {
    std::weak_ptr<bool> alive = alive_;
    cport::PortWatch::Options options;
    options.startDelay = std::chrono::milliseconds(startDelayMs);
    options.identity = identity_;
    watch_ = std::make_unique<cport::PortWatch>(
        path_,
        [this, alive] {
            cport::QueueOnMainThread([this, alive] {
                if (alive.lock() && watch_) PortBack();
            });
        },
        [this, alive](const std::string& why) {
            cport::QueueOnMainThread([this, alive, why] {
                if (!alive.lock() || !watch_) return;
                TSlotEvent e = Event(TSlotEventKind::PortNotUsable);
                e.text = why;
                Emit(e);
            });
        },
        options);
}

void TStationSlot::PortBack() {
    watch_.reset(); // it has reported and ends
    try {
        port_.SetConnected(true);
    } catch (const std::exception& e) {
        // A prober the watch cannot see (another user's) was quicker: the next try comes when
        // the device changes.
        TSlotEvent f = Event(TSlotEventKind::ReconnectFailed);
        f.text = e.what();
        f.repeated = f.text == lastReopenError_;
        lastReopenError_ = e.what();
        Emit(f);
        WatchForPort(kReopenDelayMs);
        return;
    }
    TSlotEvent b = Event(TSlotEventKind::PortBack);
    b.path = path_;
    Emit(b);
}

// ---------------------------------------------------------------- labels

void TStationSlot::UseLabels(std::shared_ptr<const TLabelOutput> output, int timeoutMs,
                             const TLabelLayout& layout) {
    std::weak_ptr<bool> alive = alive_;
    labels_ =
        std::make_unique<TLabelSpooler>(std::move(output), timeoutMs, [this, alive](const TLabelResult& r) {
            if (alive.lock()) LabelDone(r);
        });
    layout_ = layout;
    reprints_.clear();
}

void TStationSlot::DropLabels() {
    DrainLabels();
    labels_.reset();
    reprints_.clear();
}

void TStationSlot::DrainLabels() {
    if (labels_) labels_->Drain();
}

void TStationSlot::Reprint(const TLabelContent& content) {
    if (!labels_) return;
    reprints_.insert(content.digits);
    Submit(content);
}

void TStationSlot::Label(const std::string& address, const std::string& device) {
    if (!labels_) return;
    TLabelContent content;
    try {
        content = LabelContentFor(layout_, address, device, StationName());
    } catch (const std::exception& e) {
        LabelDone({{address, device, "", ""}, false, "", e.what()});
        return;
    }
    Submit(content);
}

void TStationSlot::Submit(const TLabelContent& content) {
    TSlotEvent e = Event(TSlotEventKind::LabelSubmitted);
    e.label.content = content;
    e.address = content.digits;
    Emit(e);
    try {
        labels_->Submit(content);
    } catch (const std::exception& x) {
        LabelDone({content, false, "", x.what()});
    }
}

// A label that failed never changes the exchange's outcome; the record says so, and the
// label can be printed again.
void TStationSlot::LabelDone(const TLabelResult& result) {
    TSlotEvent e = Event(TSlotEventKind::LabelDone);
    e.label = result;
    e.address = result.content.digits;
    Emit(e);
    const auto reprint = reprints_.find(result.content.digits);
    const bool again = reprint != reprints_.end();
    if (again) reprints_.erase(reprint);
    if (!exchange_) return;
    if (!result.printed)
        exchange_->Note(result.content.digits, "label-failed", result.error);
    else if (again)
        exchange_->Note(result.content.digits, kReprintedEvent, kReprintedDetail);
}

void TStationSlot::Warn(const std::string& text) {
    TSlotEvent e = Event(TSlotEventKind::Warning);
    e.text = text;
    Emit(e);
}

void TStationSlot::Emit(TSlotEvent event) {
    fe_.Event(event);
}
