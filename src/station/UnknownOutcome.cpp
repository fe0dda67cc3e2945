/*
 * Tells from an address's last recorded line whether this station burnt it without learning the
 * outcome.
 */
#include "station/UnknownOutcome.h"

#include "station/LabelReprint.h"

namespace {

// As TProductionRecord::SettleUnfinished writes it.
const char* const kStopped = "the program stopped before the outcome was known";

} // namespace

bool OutcomeWasUnknown(const std::string& detail) {
    return detail == kStopped || detail.find(kOutcomeUnknown) != std::string::npos;
}

bool BurntWithOutcomeUnknown(const std::string& recordPath, const std::string& station,
                             const std::string& digits) {
    const std::optional<TRecordLine> last = RecordedOutcome(recordPath, digits);
    // No record line gives false; so does a failure at another station, or one whose detail
    // matches neither wording.
    return last && last->event == "failed" && last->place.station == station &&
           OutcomeWasUnknown(last->detail);
}
