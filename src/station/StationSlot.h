#pragma once
// One slot of a station: one port and the device on it, driven the same way by the window
// and by mac-station. It owns the port's life (open, the adapter's identity, the watch for a
// device that went away, close after drain), the address source the settings name, the
// exchange, the console lines fed to the device's check, the labels and the rule that
// decides when one is printed, and the record's lines; it reports what happens as typed
// events (SlotEvents.h). A station holds one slot per port; everything here runs on the
// station's one thread.
//
// The front end keeps what is its own: its widgets or its event loop, its triggers, its
// timers (StartTimer/TimerFired) and the texts it makes from the events.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "label/LabelLayout.h"
#include "port/ComLink.h"
#include "station/AddressSourceChoice.h"
#include "station/ConsoleLines.h"
#include "station/DeviceCheck.h"
#include "station/Exchange.h"
#include "station/MacExchange.h"
#include "station/PortSettings.h"
#include "station/SlotEvents.h"

namespace cport {
class PortWatch;
class TComDataPacket;
class TCustomComPort;
} // namespace cport

class TLabelSpooler;
class TLabelOutput;
class TTranscript;
class TDialogueExchange;
struct TDialogue;
struct TDialogueResult;

struct TSlotSetup {
    TSourcePlace place; // mac.txt's folder; place.station is the slot's
    TAddressSourceChoice::TReader ledger = StoredLedger;
    TLedgerSource::TWaiter waiter; // how to wait for the ledger's server
    // The name chosen (--station, or the stored setting, which may change while the window
    // runs); empty or none: host and port.
    std::function<std::string()> station;
    std::string portHint; // the port the name is made with before the first open
    int noAnswerMs = 3000;
    // Whether running out of time for "R" gives the address back (mac-station: nobody is there
    // to see a late answer) or leaves the press standing, so that a late "R" is still answered
    // (the window, whose operator sees "Error : No Serial response").
    bool noAnswerGivesBack = false;
    // Whether the source follows the settings at each press (the window, where
    // `ledger use` may change them while it runs) or stays as chosen at the start.
    bool followSettings = false;
    bool consoleLines = false; // ConsoleLine events for every console line
    // The front end's layout has its own packet detector (the window's ComDataPacket1),
    // bound before the slot, which hands its packets to Packet(); else the slot binds one.
    bool ownDetector = false;
    // The most a close waits for the last data to leave the line (the front end says why).
    int drainMs = 1000;
    // What programs a device, given the slot as its host and the source chosen; none: the
    // designed "S"/"R" exchange (TMacExchange).
    using TExchangeMaker = std::function<std::unique_ptr<TExchange>(TMacExchangeHost& host,
                                                                    std::unique_ptr<TAddressSource> source)>;
    TExchangeMaker exchange;
    // The folder each exchange's console is kept in (Transcript.h); empty: none kept.
    std::string transcripts;
    // A device dialogue run in place of the designed exchange (none, or `designed`: as
    // designed), and the time limits of its steps ("" for all of them), applied in order.
    std::shared_ptr<const TDialogue> dialogue;
    std::vector<std::pair<std::string, int>> stepTimeouts;
    // The source this slot draws from when several slots share one (SharedMacSource.h);
    // none: the one the settings name (TAddressSourceChoice).
    std::function<std::unique_ptr<TAddressSource>()> source;
};

class TStationSlot : private TMacExchangeHost, private TDeviceCheckHost {
public:
    // The port is the front end's (the window's layout binds its terminal and lamps to it);
    // the slot binds its packet detector and console link to it, after the links already
    // there, and takes its open and close notices.
    TStationSlot(cport::TCustomComPort& port, TSlotFrontEnd& frontEnd, TSlotSetup setup);
    ~TStationSlot() override;
    TStationSlot(const TStationSlot&) = delete;
    TStationSlot& operator=(const TStationSlot&) = delete;

    // ------------------------------------------------------------ address source
    // Makes the exchange for the source the settings name; returns the line that says which
    // ("Ledger ..." or "Error : ..."), empty for mac.txt alone.
    std::string ChooseSource();
    // Opens it (the exchange logs "Read mac.txt"); raises EAddressSource.
    void Load();
    // With followSettings: the settings name another source, or the last could not be
    // opened: the exchange is made again (its line returned in `line`). True when it was.
    bool FollowSettings(std::string& line);
    TExchange& Exchange() { return *exchange_; }
    const TAddressSourceChoice& Choice() const { return choice_; }
    // Gives up a check that runs and gives back a reservation still held; the source closes.
    void Release(const std::string& why);

    // ------------------------------------------------------------ the exchange
    // Reserves and sends "S"; the write's errors pass to the caller.
    void Press();
    void TimerFired(TSlotTimer timer);
    // A packet of the front end's own detector. Never raises.
    void Packet(const std::string& packet);
    // The press awaiting "R" ends: nothing of its address went out.
    void GiveBack(TOutcome why, const std::string& detail);
    // Why an answer can no longer come when the port closes ("stopped by SIGTERM").
    void SetStopReason(const std::string& why) { stopReason_ = why; }
    bool InExchange() const;
    // Awaiting "R" (or the reservation's completion before its "S"), the configuration data
    // still going out, or the last device's check still runs.
    bool Busy() const;
    // The designed exchange's "S" or data is on its way: the send completes by itself (the port's
    // device ends it) and the exchange goes on then, on the slot's thread; the front end
    // keeps serving its queue meanwhile (a device that stops reading holds only this slot).
    bool Sending() const { return send_ != nullptr; }
    // Ends the send in progress at once (SIGINT, SIGTERM, the operator's stop): its completion
    // reports SendStopped, and the exchange is recorded short. Never raises.
    void StopSend();

    // ------------------------------------------------------------ the check
    // Raises std::invalid_argument and keeps the old settings.
    void ConfigureCheck(const TCheckSettings& settings);
    const TDeviceCheck& Check() const { return check_; }
    void GiveUpCheck(const std::string& why);

    // ------------------------------------------------------------ the port
    // The window's stored settings with the front end's overrides over them (PortSettings.h);
    // what stops the port from being used, "" when nothing does.
    std::string RestorePort(const TPortOverrides& overrides);
    // Opens the port as its settings stand; raises EComPort.
    void Open();
    // Waits for the last data to leave (`drain`, or up to drainMs), then closes; the watch
    // for a lost device ends. The port's close errors pass to the caller.
    void Close(const std::function<void()>& drain = {});
    bool Closing() const { return closing_; }
    // The watch for a device that went away ends (the operator disconnected).
    void StopWatch();
    bool Watching() const { return watch_ != nullptr; }
    std::string DevicePath() const;

    // ------------------------------------------------------------ labels
    // From now on a label for each device: at the send, or with a check once it is verified.
    // Raises when the spooler cannot start.
    void UseLabels(std::shared_ptr<const TLabelOutput> output, int timeoutMs, const TLabelLayout& layout);
    // Labels on their way end (within their time), then no more.
    void DropLabels();
    void DrainLabels();
    bool Labels() const { return labels_ != nullptr; }
    const TLabelSpooler* Spooler() const { return labels_.get(); }
    // A label printed again, as the record's check gave it; once printed, the record says so.
    void Reprint(const TLabelContent& content);

    // The station's one name (StationName.h).
    std::string StationName() const;

private:
    // TMacExchangeHost
    void SendStart(const std::function<void()>& started) override;
    int SendConfig(const std::string& data) override;
    void SendStartThen(const std::function<void()>& started,
                       std::function<void(std::exception_ptr error)> done) override;
    void SendConfigThen(const std::string& data,
                        std::function<void(int sent, std::exception_ptr error)> done) override;
    void ReserveFailed(const std::string& why) override;
    void StartTimer() override;
    void StopTimer() override;
    void Log(const std::string& line) override;
    void ShowAddress(const std::string& text) override;
    void ShowError(const std::string& message) override;
    TExchangePlace Place() override;
    void ShowOrigin(const std::string& text) override;
    void Ended(const std::string& address, const TExchangeResult& result) override;
    std::string SentNote() override;
    void ConfigSent(const std::string& address) override;
    std::string EndNote(const TExchangeResult& result) override;
    // TDeviceCheckHost
    void StartCheckTimer(int ms) override;
    void StopCheckTimer() override;
    void Checked(const TCheckResult& result) override;

    class DialogueHost; // StationSlotDialogue.h
    std::unique_ptr<TExchange> MakeDialogue(std::unique_ptr<TAddressSource> source);
    void EndExchange(const std::string& address, const TExchangeResult& result,
                     const TDialogueResult* dialogue);
    void DialogueEnded(const TDialogueResult& result);
    // The data of `address` is in the device: its check, or its identity and label.
    void BeginCheck(const std::string& address, const TExchangeResult& result);
    int Transmit(const std::string& data);
    class TSend;
    // Starts the write; `started` once it is on its way, `done` once it is over (at once when the
    // device took it all, else through the main thread's queue).
    void Send(const std::string& data, bool config,
              const std::function<void(int, std::exception_ptr)>& started,
              std::function<void(int sent, std::exception_ptr error)> done);
    void SendOver();
    void DropSend();
    void BeginTranscript();
    void Emit(TSlotEvent event);
    void Warn(const std::string& text);
    std::string EarlierName() const;
    void Console(const std::string& bytes);
    std::string EndTranscript(const std::string& serial);
    void PortOpened();
    void PortClosed();
    void WatchForPort(int startDelayMs);
    void PortBack();
    void Label(const std::string& address, const std::string& device);
    void Submit(const TLabelContent& content);
    void LabelDone(const TLabelResult& result);

    cport::TCustomComPort& port_;
    TSlotFrontEnd& fe_;
    TSlotSetup setup_;
    TAddressSourceChoice choice_;
    std::unique_ptr<DialogueHost> dialogueHost_; // outlives its exchange
    std::unique_ptr<TExchange> exchange_;
    TDialogueExchange* dialogue_ = nullptr; // exchange_, when it is a dialogue
    std::unique_ptr<cport::TComDataPacket> detector_;
    cport::TComLink console_;
    TConsoleLines lines_;
    TDeviceCheck check_;
    bool answerBlock_ = false; // the block being dealt out is the "R" the exchange answered
    std::string stopReason_;
    bool closing_ = false;
    std::string path_;     // of the device last opened
    std::string identity_; // of that device: only it is reopened by itself
    std::unique_ptr<cport::PortWatch> watch_;
    std::string lastReopenError_;
    std::unique_ptr<TLabelSpooler> labels_;
    TLabelLayout layout_;
    std::multiset<std::string> reprints_; // labels printed again whose result is still to come
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // queued reports check it
    double sTime_ = -1, rTime_ = -1, endTime_ = -1;
    std::unique_ptr<TTranscript> transcript_;
    std::string transcribed_;     // the address whose transcript is open
    std::unique_ptr<TSend> send_; // the configuration data going out
};
