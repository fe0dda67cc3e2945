#pragma once
// The periods of a yield report: hours, shifts or days of local time (or UTC), their
// bounds in ms since the epoch and their labels with the zone they are in. Shift starts
// are minutes of the local day ("06:00,14:00,22:00"); a shift runs to the next start, the
// last one of a day into the next day.
#include <string>
#include <string_view>
#include <vector>

enum class TReportBy { Hour, Shift, Day };

struct TReportPeriod {
    long long startMs = 0;
    long long endMs = 0;
    std::string label; // "2027-01-04 06:00-14:00 KST"
    std::string zone;  // "KST (+0900)"
};

class TReportPeriods {
public:
    // Raises std::invalid_argument for a shift list that is not "HH:MM[,HH:MM...]".
    TReportPeriods(TReportBy by, bool utc, std::string_view shifts = "06:00,14:00,22:00");

    // The period that holds `ms`. Consecutive times mostly share one: the last is kept.
    const TReportPeriod& Of(long long ms);

private:
    TReportPeriod Make(long long ms) const;

    TReportBy by_;
    bool utc_;
    std::vector<int> shifts_; // minutes of the day, ascending
    TReportPeriod last_;
    bool haveLast_ = false;
};

// "2027-01-04", "2027-01-04T06:00", "2027-01-04 06:00:30", each with an optional "Z" or
// "+09:00"; local time unless `utc` or a zone is given. Raises std::invalid_argument.
long long ParseReportTime(std::string_view text, bool utc);

// The zone of a moment as a report shows it: "KST (+0900)", "UTC".
std::string ZoneText(long long ms, bool utc);
