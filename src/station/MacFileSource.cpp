#include "station/MacFileSource.h"

#include <exception>

const char* OutcomeText(TOutcome outcome) {
    switch (outcome) {
    case TOutcome::Sent: return "sent";
    case TOutcome::Short: return "short";
    case TOutcome::Failed: return "failed";
    case TOutcome::GivenBack: return "given-back";
    case TOutcome::NoAnswer: return "no-answer";
    }
    return "?";
}

TMacFileSource::TMacFileSource(std::string folder, TMacFileIo io, bool record, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)), file_(io), record_(io), recordOn_(record) {}

TMacFileSource::~TMacFileSource() {
    Close();
}

std::vector<std::string> TMacFileSource::Open() {
    Close();
    file_.Open(folder_, name_);
    if (!recordOn_) return {};
    try {
        std::vector<std::string> notes = record_.Open(folder_);
        // Stopped between the record and mac.txt: the address was never advanced past, so
        // no "S" went out for it; the record says so before it is reserved again.
        const std::optional<TRecordLine>& last = record_.LastLine();
        if (last && last->event == "reserved" && last->address == file_.Address()) {
            place_ = last->place;
            Record(OutcomeText(TOutcome::GivenBack), 0, "stopped before mac.txt moved on; nothing went out",
                   last->address);
        }
        return notes;
    } catch (...) {
        record_.Close();
        file_.Close();
        throw;
    }
}

void TMacFileSource::Close() {
    if (Reserved()) {
        try {
            Finish({TOutcome::GivenBack, 0, Data().size(), "closed before the answer"});
        } catch (const std::exception&) {
            // The address stays skipped; nothing else can be done on the way out.
        }
    }
    record_.Close();
    file_.Close();
}

void TMacFileSource::Reserve(const TExchangePlace& place) {
    if (!file_.IsOpen()) throw EMacFile("No MAC file is open");
    if (file_.Reserved()) return;
    if (file_.Exhausted()) throw EMacFile("The MAC addresses of \"" + file_.Path() + "\" are used up");
    place_ = place;
    Record("reserved", 0, "", file_.Address());
    try {
        file_.Reserve();
    } catch (const EMacFile& e) {
        try {
            Record(OutcomeText(TOutcome::GivenBack), 0, e.what(), file_.Address());
        } catch (const EMacFile&) {
            // The record then shows a reservation with no outcome: an address skipped.
        }
        throw;
    }
}

void TMacFileSource::Finish(const TExchangeResult& result) {
    if (!file_.Reserved()) return;
    const bool givenBack = result.outcome == TOutcome::GivenBack || result.outcome == TOutcome::NoAnswer;
    if (!givenBack) {
        // Whatever the record says, this address is spent.
        const std::string address = file_.Address();
        file_.Consume();
        Record(OutcomeText(result.outcome), result.sent, result.detail, address);
        return;
    }
    try {
        Record(OutcomeText(result.outcome), 0, result.detail, file_.Address());
    } catch (const EMacFile&) {
        file_.Consume(); // a give-back the record cannot show is not made
        throw;
    }
    file_.GiveBack();
}

void TMacFileSource::Note(const std::string& address, const std::string& event, const std::string& detail) {
    if (record_.IsOpen()) Record(event, 0, detail, address);
}

void TMacFileSource::Record(const std::string& event, size_t sent, const std::string& detail,
                            const std::string& address) {
    if (!recordOn_) return;
    record_.Append({RecordTime(), place_, address, event, sent, file_.Contents().size(), detail});
}
