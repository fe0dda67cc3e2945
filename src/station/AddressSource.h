#pragma once
// Where a station draws the addresses it programs from: mac.txt with its production
// record (TMacFileSource), or a ledger shared by many stations. The exchange (TMacExchange)
// is the only caller, always on one thread (the UI thread, or the headless station's loop).
//
// One exchange, as the exchange drives it:
//
//   Open()                      once; raises EAddressSource naming what is wrong
//   Exhausted()?                "Give me a MAC address": nothing may be reserved
//   Reserve(place)              durable before "S" goes out; raises -> nothing is sent
//                               (or ReserveAsync: "S" waits for its completion)
//   ... "S", the device's "R" ... (no call into the source between "R" and the first
//                                  configuration byte: Data() is read, nothing waits)
//   Data()                      the bytes sent for the reserved address
//   Finish(result)              exactly once per reservation:
//                                 Sent, Short, Failed: the address is spent (it went out,
//                                   or may have) and is never given out again;
//                                 GivenBack, NoAnswer: it is certain that nothing of it
//                                   went out; it is the next to be reserved again
//                                 AlreadySet: as GivenBack (the device holds another)
//   Close()                     a reservation still held is given back first
//
// The rule that makes a crash safe at any moment: whatever Reserve returns from is on disk
// or committed, so a crash between Reserve and Finish skips the address and never repeats
// it. Finish is called after the send, so its cost lands between two devices, never
// between "R" and the data.
//
// Errors: every method may raise EAddressSource (or a subclass) with a message for the
// operator. Reserve that raises holds nothing. Finish that raises (but EOutcomeKept: the
// outcome is kept all the same) has not recorded the outcome, and still has ended the
// reservation in memory: a spent address stays spent, and one that could not be given
// back durably is skipped rather than risked.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class EAddressSource : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Finish kept the outcome where a restart finds it (a ledger's journal while the server is
// away), and tells the operator so: the outcome counts as recorded.
class EOutcomeKept : public EAddressSource {
public:
    using EAddressSource::EAddressSource;
};

// Where a reservation is made: written with every event of the production record.
struct TExchangePlace {
    std::string station; // host name, plus the port where one host runs several stations
    std::string port;    // the device path
};

// AlreadySet: the device holds an address already, so nothing was stored; the address goes
// back as with GivenBack.
enum class TOutcome { Sent, Short, Failed, GivenBack, NoAnswer, AlreadySet };

// The record's word for an outcome: "sent", "short", "failed", "given-back", "no-answer",
// "already-set".
const char* OutcomeText(TOutcome outcome);

struct TCheckResult; // station/DeviceCheck.h

struct TExchangeResult {
    TOutcome outcome = TOutcome::Sent;
    size_t sent = 0;    // configuration bytes known to have gone out
    size_t total = 0;   // size of the configuration data
    std::string detail; // why it failed or was given back; empty when sent
    // The source took the outcome (its line is on disk, or in the ledger). A spent address
    // whose outcome was not taken stops programming: whatever was written is not known.
    bool recorded = true;
};

class TAddressSource {
public:
    virtual ~TAddressSource() = default;

    // Makes the source usable. Returns notes for the operator that do not stop work (for
    // example a damaged last line of the record, left as it is). Raises EAddressSource
    // when no address can be drawn; the source stays closed then.
    virtual std::vector<std::string> Open() = 0;
    // Gives back a reservation still held, then releases files, locks and connections.
    // Never raises.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // What the operator is shown at start of where the addresses lie (their IEEE block and
    // its owner); empty when there is nothing to show.
    virtual std::string Origin() const { return {}; }

    // The address the next device gets, twelve upper-case hexadecimal digits; with a
    // reservation held, the reserved one. Empty when the source is closed.
    virtual std::string Address() const = 0;
    // The configuration data for Address(): sent whole, the address in its first twelve
    // bytes. Stays valid and unchanged from Reserve to Finish.
    virtual const std::string& Data() const = 0;
    // No address can be reserved: the supply is used up.
    virtual bool Exhausted() const = 0;

    // Takes Address() for one device, durably, before anything of it may go out. Doing it
    // again while a reservation is held does nothing (a repeated press keeps its address).
    virtual void Reserve(const TExchangePlace& place) = 0;
    // Reserve without holding the thread while the disk works: raises as Reserve does when
    // nothing was reserved; else `durable` runs on the source's thread once the reservation
    // is on disk (why empty), or could not be made so (why says it; the reservation is then
    // over and its address is never handed out again). It runs at once here, later (through
    // the main thread's queue) for a source that flushes off the thread, and never once the
    // reservation has ended before it.
    virtual void ReserveAsync(const TExchangePlace& place,
                              std::function<void(const std::string& why)> durable) {
        Reserve(place);
        durable("");
    }
    virtual bool Reserved() const = 0;
    // Ends the reservation with its outcome (see above). Without a reservation, does nothing.
    virtual void Finish(const TExchangeResult& result) = 0;

    // What the device's console said of an address it was sent (after its Finish): the
    // sources record it. Raises EAddressSource when that fails.
    virtual void Settle(const TCheckResult& /*result*/) {}
    // A later event about an address that was sent (a label that could not be printed):
    // a line of the record where the source keeps one. Raises EAddressSource when the
    // line cannot be written.
    virtual void Note(const std::string& /*address*/, const std::string& /*event*/,
                      const std::string& /*detail*/) {}
};
