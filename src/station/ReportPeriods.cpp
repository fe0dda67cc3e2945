/*
 * Maps moments, in milliseconds since the epoch, to the hour, day or shift that holds them, and
 * reads the times given on the command line. A moment is broken down into calendar parts, the
 * period's edges are found there, and the parts are turned back into moments, so clock changes are
 * respected. Of keeps the last period and calls Make only when a moment falls outside it.
 */
#include "station/ReportPeriods.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/CalendarTime.h"

namespace {

// Rounds down where plain division rounds toward zero: -1 by 1000 gives -1, not 0, so a moment
// just before 1970 falls in the second that holds it.
long long FloorDiv(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

tm Broken(long long ms, bool utc) {
    const time_t t = time_t(FloorDiv(ms, 1000));
    tm out{};
    if (utc)
        cport::UtcParts(t, out);
    else
        cport::LocalParts(t, out);
    return out;
}

// The moment of a local (or UTC) day's minute; days and minutes may overflow, as mktime allows.
long long MomentMs(const tm& day, int dayOffset, int minute, bool utc) {
    tm t{};
    t.tm_year = day.tm_year;
    t.tm_mon = day.tm_mon;
    t.tm_mday = day.tm_mday + dayOffset;
    t.tm_hour = minute / 60;
    t.tm_min = minute % 60;
    // Leaves it to mktime to find whether summer time applies on that day. An overflowing day is
    // carried: 31 December plus one is day 32, which becomes 1 January.
    t.tm_isdst = -1;
    const time_t s = utc ? cport::UtcSeconds(t) : mktime(&t);
    return (long long)s * 1000;
}

std::string Format(long long ms, const char* format, bool utc) {
    tm t = Broken(ms, utc);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &t);
    return buf;
}

// Gives minutes since midnight: "06:00" is 360. Both hour digits are required, so "6:00" is
// refused.
int ParseMinute(std::string_view s) {
    if (s.size() != 5 || s[2] != ':')
        throw std::invalid_argument("a shift start is HH:MM, not \"" + std::string(s) + "\"");
    for (size_t i : {0, 1, 3, 4})
        if (s[i] < '0' || s[i] > '9')
            throw std::invalid_argument("a shift start is HH:MM, not \"" + std::string(s) + "\"");
    const int h = (s[0] - '0') * 10 + (s[1] - '0');
    const int m = (s[3] - '0') * 10 + (s[4] - '0');
    if (h > 23 || m > 59) throw std::invalid_argument("no such time of day: \"" + std::string(s) + "\"");
    return h * 60 + m;
}

} // namespace

std::string ZoneText(long long ms, bool utc) {
    if (utc) return "UTC";
    return Format(ms, "%Z (%z)", false);
}

TReportPeriods::TReportPeriods(TReportBy by, bool utc, std::string_view shifts) : by_(by), utc_(utc) {
    size_t start = 0;
    // The `<=` lets an empty list or a trailing comma produce an empty piece, which ParseMinute
    // refuses. So shifts_ is never empty, and Make may call front() and back() on it.
    while (start <= shifts.size()) {
        size_t comma = shifts.find(',', start);
        if (comma == std::string_view::npos) comma = shifts.size();
        shifts_.push_back(ParseMinute(shifts.substr(start, comma - start)));
        start = comma + 1;
    }
    // Make's binary searches need ascending order, and the duplicate check below needs equal
    // starts side by side.
    std::sort(shifts_.begin(), shifts_.end());
    if (std::adjacent_find(shifts_.begin(), shifts_.end()) != shifts_.end())
        throw std::invalid_argument("a shift starts twice in \"" + std::string(shifts) + "\"");
}

// A period includes its start and excludes its end. The reference is to the cached period, which a
// later call may overwrite, so a caller that keeps it must copy.
const TReportPeriod& TReportPeriods::Of(long long ms) {
    if (!haveLast_ || ms < last_.startMs || ms >= last_.endMs) {
        last_ = Make(ms);
        haveLast_ = true;
    }
    return last_;
}

TReportPeriod TReportPeriods::Make(long long ms) const {
    const tm t = Broken(ms, utc_);
    const int minute = t.tm_hour * 60 + t.tm_min;
    TReportPeriod p;
    switch (by_) {
    // With a zone 5:30 ahead, 10:00 UTC is 15:30 local; taking off 30 minutes gives 15:00 local,
    // which is 09:30 UTC.
    case TReportBy::Hour:
        // From the broken-down time, not by rounding the moment: zones are not all whole hours.
        p.startMs = FloorDiv(ms, 1000) * 1000 - (t.tm_min * 60 + t.tm_sec) * 1000LL;
        p.endMs = p.startMs + 3600 * 1000LL;
        p.label = Format(p.startMs, "%Y-%m-%d %H:00", utc_);
        break;
    case TReportBy::Day:
        p.startMs = MomentMs(t, 0, 0, utc_);
        // The end is the next midnight, not 24 hours on, because a day with a clock change is
        // shorter or longer.
        p.endMs = MomentMs(t, 1, 0, utc_);
        p.label = Format(p.startMs, "%Y-%m-%d", utc_);
        break;
    case TReportBy::Shift: {
        // Finds the last start at or before the minute. With starts 360, 840 and 1320, 05:00 is
        // minute 300, before them all, so the shift began at 1320 the day before.
        auto after = std::upper_bound(shifts_.begin(), shifts_.end(), minute);
        int day = 0, begin;
        if (after == shifts_.begin()) {
            day = -1;
            begin = shifts_.back();
        } else {
            begin = *(after - 1);
        }
        auto next = std::upper_bound(shifts_.begin(), shifts_.end(), begin);
        // Past the last start the shift ends at the first one a day later: the 22:00 shift ends at
        // 06:00. A single start thus makes shifts from one day to the next.
        const int endDay = next == shifts_.end() ? day + 1 : day;
        const int end = next == shifts_.end() ? shifts_.front() : *next;
        p.startMs = MomentMs(t, day, begin, utc_);
        p.endMs = MomentMs(t, endDay, end, utc_);
        p.label = Format(p.startMs, "%Y-%m-%d %H:%M", utc_) + "-" + Format(p.endMs, "%H:%M", utc_);
        break;
    }
    }
    // A moment mktime cannot place (a start inside a gap of the clock) still gets its period.
    if (p.endMs <= ms) p.endMs = ms + 1;
    // With the line above, this keeps the moment inside its own period, which the cache test in Of
    // relies on.
    if (p.startMs > ms) p.startMs = ms;
    p.zone = ZoneText(p.startMs, utc_);
    p.label += utc_ ? " UTC" : Format(p.startMs, " %Z", false);
    return p;
}

long long ParseReportTime(std::string_view text, bool utc) {
    auto bad = [&] {
        return std::invalid_argument("a time is YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM], not \"" +
                                     std::string(text) + "\"");
    };
    tm t{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    std::string str(text);
    // The count from %n demands full width: "2026-1-5" yields three numbers but only 8 characters,
    // so it is refused.
    if (std::sscanf(str.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) throw bad();
    size_t at = 10;
    if (at < str.size() && (str[at] == 'T' || str[at] == ' ')) {
        int n = 0;
        if (std::sscanf(str.c_str() + at + 1, "%2d:%2d%n", &h, &mi, &n) != 2 || n != 5) throw bad();
        at += 6;
        if (at < str.size() && str[at] == ':') {
            if (std::sscanf(str.c_str() + at + 1, "%2d%n", &s, &n) != 1 || n != 2) throw bad();
            at += 3;
        }
    }
    bool zoned = utc;
    int offsetMin = 0;
    if (at < str.size()) {
        if (str.substr(at) == "Z") {
            zoned = true;
        } else if ((str[at] == '+' || str[at] == '-') && str.size() - at == 6 && str[at + 3] == ':') {
            int oh = 0, om = 0, n = 0;
            if (std::sscanf(str.c_str() + at + 1, "%2d:%2d%n", &oh, &om, &n) != 2 || n != 5) throw bad();
            // "+05:30" gives 330 and "-02:00" gives -120. An explicit offset applies even when
            // `utc` is set.
            offsetMin = (oh * 60 + om) * (str[at] == '-' ? -1 : 1);
            zoned = true;
        } else {
            throw bad();
        }
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) throw bad();
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    const time_t secs = zoned ? cport::UtcSeconds(t) : mktime(&t);
    // The parts were read as if in UTC, so the offset is taken off: 12:00+02:00 becomes 10:00 UTC.
    // It is zero for local times.
    return ((long long)secs - offsetMin * 60LL) * 1000;
}
