#include "station/DialogueExchange.h"

#include <exception>

#include "station/ExchangeSource.h"
#include "station/MacFile.h"
#include "station/MacText.h"
#include "station/UnknownOutcome.h"

const char* DialogueEndText(TDialogueEnd end) {
    switch (end) {
    case TDialogueEnd::Sent: return "sent";
    case TDialogueEnd::Failed: return "failed";
    case TDialogueEnd::AlreadySet: return "already-set";
    case TDialogueEnd::Confirmed: return "confirmed";
    case TDialogueEnd::GivenBack: return "given-back";
    case TDialogueEnd::NoAnswer: return "no-answer";
    }
    return "failed";
}

TDialogueExchange::TDialogueExchange(TDialogueHost& host, std::unique_ptr<TAddressSource> source,
                                     TDialogue dialogue)
    : host_(host), source_(std::move(source)), dialogue_(std::move(dialogue)) {
    // Its texts and its exact "R" are TMacExchange's; a console's lines would blur them.
    if (dialogue_.designed)
        throw EDialogue(dialogue_.name + ": the designed exchange runs as designed, not as a dialogue");
}

TDialogueExchange::~TDialogueExchange() = default;

void TDialogueExchange::Load() {
    LoadExchangeSource(host_, *source_, unavailable_);
}

void TDialogueExchange::Release() {
    if (running_) GiveBack(TOutcome::GivenBack, "closed before the dialogue ended");
    source_->Close();
    unavailable_ = "mac.txt was closed";
}

void TDialogueExchange::ShowAddress() {
    ShowSourceAddress(host_, *source_);
}

void TDialogueExchange::SetStepTimeout(const std::string& step, int ms) {
    for (TDialogueStep& s : dialogue_.steps)
        if (step.empty() || s.name == step)
            for (TDialogueAction& a : s.actions)
                if (a.kind == TDialogueAction::Kind::Expect) a.timeoutMs = ms;
}

void TDialogueExchange::Press() {
    if (running_) return;
    if (!source_->IsOpen()) {
        host_.Log("Error : Nothing sent. " + unavailable_);
        return;
    }
    if (!stopped_.empty()) {
        host_.Log("Error : Nothing sent. " + stopped_);
        host_.ShowError(stopped_);
        return;
    }
    if (dialogue_.addresses > source_->Board()) {
        const std::string why = "the dialogue " + dialogue_.name + " sends address " +
                                std::to_string(dialogue_.addresses) + " of a board, and a board takes " +
                                std::to_string(source_->Board());
        host_.Log("Error : Nothing sent. " + why);
        host_.ShowError(why);
        return;
    }
    if (!source_->Reserved() && source_->Exhausted()) {
        SayUsedUp(host_, *source_);
        return;
    }
    try {
        source_->Reserve(host_.Place());
    } catch (const EAddressSource& e) {
        host_.Log(std::string("Error : Nothing sent. ") + e.what());
        ShowAddress();
        host_.ShowError(e.what());
        return;
    }
    tries_ = 1;
    Begin();
}

void TDialogueExchange::Begin() {
    values_ = {source_->Address(), host_.Identity(), host_.Slot(), source_->Data()};
    result_ = {};
    result_.address = values_.address;
    running_ = true;
    finished_ = addressOut_ = sentAny_ = waiting_ = whenFired_ = false;
    step_ = action_ = 0;
    console_.Clear();
    console_.SetEcho(dialogue_.echo);
    host_.Log("Dialogue " + dialogue_.name + " for " + AddressText(values_.address));
    Pump();
}

void TDialogueExchange::Packet(const std::string& bytes) {
    if (!running_) return;
    console_.Feed(bytes);
    Pump();
}

bool TDialogueExchange::Timeout() {
    if (!running_ || !waiting_) return false;
    const TDialogueAction& a = Step().actions[action_];
    const std::string message = "no \"" + a.pattern.text + "\" within " + std::to_string(a.timeoutMs) + " ms";
    if (addressOut_ || finished_ || tries_ > retries_ || !source_->Reserved()) {
        Fail(message, TOutcome::NoAnswer);
        return false;
    }
    host_.StopTimer();
    if (sentAny_ && !dialogue_.abort.empty()) {
        try {
            host_.SendConfig(ExpandDialogueText(dialogue_.abort, values_));
        } catch (const std::exception&) {
            // the port is gone: the next try's first send says so
        }
    }
    const TExchangeResult silent{TOutcome::NoAnswer, 0, values_.data.size(),
                                 "step=" + Step().name + ": " + message};
    if (!RetryWithSource(host_, *source_, silent, tries_)) {
        Fail(message, TOutcome::NoAnswer); // the reservation has ended: this closes the press
        return true;
    }
    ++tries_;
    host_.Log("Try " + std::to_string(tries_) + " of " + std::to_string(retries_ + 1));
    host_.PurgeInput();
    Begin();
    return true;
}

void TDialogueExchange::GiveBack(TOutcome why, const std::string& detail) {
    if (running_) Fail(detail, why);
}

// Runs the actions until one waits for the board, or the dialogue ends. Sends may let bytes
// in (Packet); they are taken here, never in a nested run.
void TDialogueExchange::Pump() {
    if (pumping_) return;
    pumping_ = true;
    while (running_) {
        if (!waiting_) {
            if (action_ >= Step().actions.size()) {
                StepPassed();
                continue;
            }
            const TDialogueAction& a = Step().actions[action_];
            if (a.kind == TDialogueAction::Kind::Send) {
                const bool address = Step().sendsAddress && a.text.find('{') != std::string::npos;
                if (!Send(ExpandDialogueText(a.text, values_), address, true)) break;
                ++action_;
                continue;
            }
            waiting_ = true;
            host_.StartStepTimer(a.timeoutMs);
            continue;
        }
        std::string line;
        if (console_.Take(line)) {
            Watch(line, true);
            continue;
        }
        if (!Watch(console_.Open(), false)) break;
    }
    pumping_ = false;
}

// A line of the board's: true when it moved the dialogue on or ended it.
bool TDialogueExchange::Watch(const std::string& line, bool ended) {
    if (line.empty()) return false;
    const bool fired = whenFired_;
    if (ended) whenFired_ = false; // the open line that fired has ended: it fires no more
    for (const TDialogueWatch& w : Step().watches) {
        std::smatch m;
        if (!std::regex_search(line, m, w.pattern.regex)) continue;
        switch (w.kind) {
        case TDialogueWatch::Kind::Fail:
            if (!ended) break;
            Fail("the board says \"" + line + "\"", TOutcome::GivenBack, true);
            return true;
        case TDialogueWatch::Kind::AlreadySet:
            if (!ended) break;
            AlreadySet(m[1].str());
            return true;
        case TDialogueWatch::Kind::Verify: {
            if (!ended || result_.check) break;
            TCheckResult check{values_.address,
                               host_.Place(),
                               values_.data.size(),
                               values_.data.size(),
                               TCheckOutcome::Unverified,
                               m[1].str(),
                               values_.identity,
                               "",
                               ""};
            if (const auto digits = ParseMacText(check.reported)) {
                check.reported = *digits;
                check.outcome =
                    *digits == values_.address ? TCheckOutcome::Verified : TCheckOutcome::Mismatch;
            } else {
                check.why = "the board printed \"" + check.reported + "\", not an address";
            }
            result_.check = check;
            break;
        }
        case TDialogueWatch::Kind::When:
            if (fired || (!ended && whenFired_)) break;
            if (!ended) whenFired_ = true;
            if (!Send(ExpandDialogueText(w.reply, values_), false, false)) return true;
            break;
        }
    }
    if (!running_) return true;
    const TDialogueAction& a = Step().actions[action_];
    if (!std::regex_search(line, a.pattern.regex)) return false;
    if (!ended) {
        console_.DropOpen(); // one prompt answers one expect
        whenFired_ = false;
    }
    waiting_ = false;
    ++action_;
    host_.StopTimer();
    return true;
}

// `fresh`: a statement of the step, after which only the board's answer to it counts; else a
// key typed in answer to a line.
bool TDialogueExchange::Send(const std::string& text, bool address, bool fresh) {
    // From the first byte of the address on, it may be in the board: spent.
    if (address) addressOut_ = true;
    sentAny_ = true;
    if (fresh) {
        console_.Sent(text);
        whenFired_ = false; // the line that fired is gone with the rest
    } else {
        console_.Typed(text);
    }
    try {
        const int sent = host_.SendConfig(text);
        if (sent == int(text.size())) return true;
        Fail("only " + std::to_string(sent < 0 ? 0 : sent) + " of " + std::to_string(text.size()) +
                 " bytes went out",
             TOutcome::GivenBack);
    } catch (const std::exception& e) {
        Fail(std::string("the send failed: ") + e.what(), TOutcome::GivenBack);
    }
    return false;
}

bool TDialogueExchange::Checks() const {
    for (size_t i = dialogue_.storing + 1; i < dialogue_.steps.size(); ++i)
        for (const TDialogueWatch& w : dialogue_.steps[i].watches)
            if (w.kind == TDialogueWatch::Kind::Verify) return true;
    return false;
}

void TDialogueExchange::StepPassed() {
    if (step_ == dialogue_.storing && !finished_) {
        const std::string note = Checks() ? kVerifyingNote : host_.SentNote();
        host_.ConfigSent(values_.address);
        Finish(TDialogueEnd::Sent, {TOutcome::Sent, values_.data.size(), values_.data.size(), note});
    }
    if (++step_ >= dialogue_.steps.size()) {
        Done();
        return;
    }
    action_ = 0;
    waiting_ = false;
}

void TDialogueExchange::Done() {
    running_ = false;
    host_.StopTimer();
    if (Checks() && !result_.check)
        result_.check = TCheckResult{values_.address,
                                     host_.Place(),
                                     values_.data.size(),
                                     values_.data.size(),
                                     TCheckOutcome::Unverified,
                                     "",
                                     values_.identity,
                                     "the board printed no address",
                                     ""};
    if (result_.check) Settle(*result_.check);
    host_.Log("Dialogue " + dialogue_.name + " done for " + AddressText(values_.address));
    host_.DialogueEnded(result_);
}

void TDialogueExchange::Fail(const std::string& message, TOutcome beforeAddress, bool boardSaid) {
    const std::string step = Step().name;
    waiting_ = false;
    running_ = false;
    host_.StopTimer();
    // Whatever the board was given last, its command line is left empty.
    if (sentAny_ && !dialogue_.abort.empty()) {
        try {
            host_.SendConfig(ExpandDialogueText(dialogue_.abort, values_));
        } catch (const std::exception&) {
            // the port is gone: nothing is left in the board's line from here either
        }
    }
    result_.step = step;
    result_.message = message;
    const std::string detail = "step=" + step + ": " + message;
    if (finished_) {
        // Stored already: the check fails, the outcome stays.
        result_.check = TCheckResult{values_.address,
                                     host_.Place(),
                                     values_.data.size(),
                                     values_.data.size(),
                                     TCheckOutcome::Unverified,
                                     "",
                                     values_.identity,
                                     detail,
                                     ""};
        host_.Log("Error : " + detail);
        Settle(*result_.check);
    } else if (addressOut_) {
        // Only a board's own failure line tells what it holds; anything else leaves it open.
        const std::string burnt = boardSaid ? detail : detail + "; " + kOutcomeUnknown;
        host_.ConfigSent(values_.address);
        Finish(TDialogueEnd::Failed, {TOutcome::Failed, 0, values_.data.size(), burnt});
        const std::string loud = "The dialogue failed for " + AddressText(values_.address) + " at " + detail +
                                 ". The address is not used again; the board needs the next one.";
        host_.Log("Error : " + loud);
        host_.ShowError(loud);
    } else {
        const bool counted = beforeAddress == TOutcome::NoAnswer && retries_ > 0;
        Finish(beforeAddress == TOutcome::NoAnswer ? TDialogueEnd::NoAnswer : TDialogueEnd::GivenBack,
               {beforeAddress, 0, values_.data.size(), counted ? TryDetail(detail, tries_) : detail});
        host_.Log("Error : Nothing stored. " + detail);
    }
    host_.DialogueEnded(result_);
}

void TDialogueExchange::AlreadySet(const std::string& board) {
    waiting_ = false;
    running_ = false;
    host_.StopTimer();
    result_.step = Step().name;
    result_.board = board;
    const auto digits = ParseMacText(board);
    if (digits && host_.OwnBurnt(*digits)) {
        // An exchange of this station's stopped with its outcome unknown: that address did reach
        // the board. The reservation goes back; the board keeps its own, recorded as verified.
        result_.check = TCheckResult{*digits, host_.Place(),    0,  0, TCheckOutcome::Verified,
                                     *digits, values_.identity, "", ""};
        Finish(TDialogueEnd::Confirmed,
               {TOutcome::GivenBack, 0, values_.data.size(),
                "confirmed: the board holds " + board + ", burnt earlier by this station"});
        Settle(*result_.check);
        host_.Log("The board holds " + AddressText(*digits) + ", burnt earlier by this station: confirmed");
    } else {
        Finish(TDialogueEnd::AlreadySet,
               {TOutcome::AlreadySet, 0, values_.data.size(), "the board holds " + board});
        result_.message = "the board holds " + board;
        host_.Log("Error : The board holds " + board + " already; nothing stored, " +
                  AddressText(values_.address) + " is given back");
    }
    host_.DialogueEnded(result_);
}

void TDialogueExchange::Finish(TDialogueEnd end, const TExchangeResult& result) {
    finished_ = true;
    result_.end = end;
    result_.result = result;
    TExchangeResult ended = result;
    // An address that went out without its outcome on record stops programming, as in the
    // designed exchange.
    if (std::string why = FinishWithSource(host_, *source_, values_.address, result, ended); !why.empty())
        stopped_ = why;
    result_.result = ended;
    ShowAddress();
    host_.Ended(values_.address, ended);
    if (source_->Exhausted()) SayUsedUp(host_, *source_);
}

void TDialogueExchange::Settle(const TCheckResult& result) {
    SettleWithSource(host_, *source_, result);
}

void TDialogueExchange::Note(const std::string& address, const std::string& event,
                             const std::string& detail) {
    try {
        source_->Note(address, event, detail);
    } catch (const EAddressSource& e) {
        host_.Log(std::string("Error : ") + e.what());
        host_.ShowError(e.what());
    }
}
