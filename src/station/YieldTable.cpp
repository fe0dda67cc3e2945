/*
 * Turns a report into display lines and writes them as aligned text or CSV. YieldLines adds the
 * totals to the report's rows, and both writers, like the HTML page, start from its result, so all
 * three show the same lines in the same order. YieldPercent, YieldPerHour and YieldHeading hold
 * the wording that text and HTML share, while the CSV formats its own numbers. The failures are
 * written straight from the report, in the order it already has.
 */
#include "station/YieldTable.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "platform/CalendarTime.h"

namespace {

std::string Num(size_t n) {
    return std::to_string(n);
}

// Milliseconds are dropped, not rounded.
std::string TimeText(long long ms, bool utc) {
    char buf[64];
    const time_t t = time_t(ms / 1000);
    tm b{};
    if (utc)
        cport::UtcParts(t, b);
    else
        cport::LocalParts(t, b);
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &b);
    return buf;
}

// A record's text as a terminal may be shown it: a control byte (an escape that would move
// the caret or change colours) as "?".
std::string Shown(const std::string& text) {
    // Works byte by byte and replaces one for one. UTF-8 sequences consist of bytes from 0x80 up,
    // so they are left alone.
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// Columns a text takes in a terminal: a character each, two for the wide ones (Hangul, CJK).
size_t Width(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length, and the mask on the next line keeps its payload
        // bits. EA B0 80 has n 3 and mask 0x0F: 0xA, then 0x2B0, then 0xAC00, a Hangul syllable of
        // two columns.
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        // The size test stops at a sequence cut off by the end of the text; i may then step past
        // the end, which ends the outer loop.
        for (size_t k = 1; k < n && i + k < text.size(); ++k)
            cp = (cp << 6) | (text[i + k] & 0x3F);
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6);
        width += wide ? 2 : 1;
        i += n;
    }
    return width;
}

const char* ByText(TReportBy by) {
    switch (by) {
    case TReportBy::Hour: return "hour";
    case TReportBy::Shift: return "shift";
    case TReportBy::Day: return "day";
    }
    return "day";
}

} // namespace

// Relies on the rows being sorted by period: each pass of the outer loop takes one run of equal
// periods. Two slots busy in both of two periods give 2 rows and a total per period, then 2 slot
// totals and the grand total, 9 lines in all.
std::vector<TYieldLine> YieldLines(const TYieldReport& report) {
    std::vector<TYieldLine> lines;
    std::map<TYieldSlot, TYieldCounts> perSlot;
    TYieldCounts all;
    for (size_t i = 0; i < report.rows.size();) {
        const size_t period = report.rows[i].period;
        const TReportPeriod& p = report.periods[period];
        // The length of the whole period, not the time worked in it, so a period still running
        // shows a low rate.
        const double hours = double(p.endMs - p.startMs) / 3.6e6;
        TYieldCounts sum;
        size_t n = 0;
        for (; i < report.rows.size() && report.rows[i].period == period; ++i, ++n) {
            const TYieldRow& r = report.rows[i];
            lines.push_back({p.label, r.slot.station, r.slot.port, r.counts, hours, false});
            sum.Add(r.counts);
            perSlot[r.slot].Add(r.counts);
            all.Add(r.counts);
        }
        // With a single slot the total would only repeat the line above it. The slot totals below
        // are left out for the same reason.
        if (n > 1) lines.push_back({p.label, "all", "all", sum, hours, true});
    }
    if (perSlot.size() > 1)
        for (const auto& [slot, counts] : perSlot)
            lines.push_back({"all", slot.station, slot.port, counts, 0, true});
    // Added unconditionally and last: the HTML page takes its outcome chart from this line. Its 0
    // hours mean that no hourly rate applies.
    lines.push_back({"all", "all", "all", all, 0, true});
    return lines;
}

// A line can hold exchanges but no boards, when all of them are retests; it gets a dash rather
// than 0 %. 47 passed of 50 boards give 94.0%.
std::string YieldPercent(const TYieldCounts& counts) {
    const std::optional<double> y = counts.FirstPassYield();
    if (!y) return "-";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f%%", *y * 100);
    return buf;
}

// Counts programmed exchanges, retests included, not boards: 84 in a shift of 8 hours give 10.5.
// Slot totals and the grand total carry 0 hours and get the dash.
std::string YieldPerHour(const TYieldLine& line) {
    if (line.hours <= 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(line.counts.programmed) / line.hours);
    return buf;
}

std::string YieldHeading(const TYieldReport& report) {
    std::string zones;
    for (const std::string& z : report.zones)
        zones += (zones.empty() ? "" : ", ") + z;
    // A report without periods has collected no zones, yet the heading must still name one.
    if (zones.empty()) zones = report.utc ? "UTC" : ZoneText(0, false);
    std::string text =
        std::string("Times in ") + (report.utc ? "" : "local time, ") + zones + "; by " + ByText(report.by);
    // Finish counts an exchange that began exactly at since, but not one that began exactly at
    // until.
    if (report.since) text += "; since " + TimeText(*report.since, report.utc);
    if (report.until) text += "; until " + TimeText(*report.until, report.utc);
    return text;
}

void WriteYieldText(std::ostream& out, const TYieldReport& report, const std::string& source) {
    out << "Yield report of " << Shown(source) << "\n" << YieldHeading(report) << "\n\n";
    std::vector<std::vector<std::string>> table{{"Period", "Station", "Slot", "Exchanges", "Boards",
                                                 "Retests", "Programmed", "Verified", "Mismatch",
                                                 "Unverified", "Failed", "First pass", "Per hour"}};
    for (const TYieldLine& l : YieldLines(report)) {
        const TYieldCounts& c = l.counts;
        table.push_back({l.period, Shown(l.station), Shown(l.slot), Num(c.exchanges), Num(c.boards),
                         Num(c.retests), Num(c.programmed), Num(c.verified), Num(c.mismatch),
                         Num(c.unverified), Num(c.failed), YieldPercent(c), YieldPerHour(l)});
    }
    // Measures all rows first, the header among them, so no padding can come out negative. The
    // first textColumns columns are left-aligned, the rest right-aligned as numbers. It needs at
    // least one row, and no row longer than the first.
    auto print = [&](const std::vector<std::vector<std::string>>& rows, size_t textColumns) {
        std::vector<size_t> width(rows[0].size());
        for (const auto& r : rows)
            for (size_t i = 0; i < r.size(); ++i)
                width[i] = std::max(width[i], Width(r[i]));
        for (const auto& r : rows) {
            std::string line;
            for (size_t i = 0; i < r.size(); ++i) {
                const std::string pad(width[i] - Width(r[i]), ' ');
                line += i ? "  " : "";
                line += i < textColumns ? r[i] + pad : pad + r[i];
            }
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out << line << "\n";
        }
    };
    print(table, 3);
    out << "\nFailures by reason\n";
    if (report.failures.empty()) {
        out << "none\n";
        return;
    }
    std::vector<std::vector<std::string>> failures{{"Station", "Slot", "Count", "Reason"}};
    for (const TYieldFailure& f : report.failures)
        failures.push_back({Shown(f.slot.station), Shown(f.slot.port), Num(f.count), Shown(f.reason)});
    // The reason last and left-aligned: it is free text.
    std::vector<size_t> width(4);
    // The reason is not measured, so a long one does not widen the table.
    for (const auto& r : failures)
        for (size_t i = 0; i < 3; ++i)
            width[i] = std::max(width[i], Width(r[i]));
    for (const auto& r : failures)
        out << r[0] << std::string(width[0] - Width(r[0]), ' ') << "  " << r[1]
            << std::string(width[1] - Width(r[1]), ' ') << "  " << std::string(width[2] - Width(r[2]), ' ')
            << r[2] << "  " << r[3] << "\n";
}

// Quotes only where a comma, quote, line break or leading space requires it, and doubles the
// quotes inside: 5" board,A becomes "5"" board,A".
std::string CsvQuoted(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos && (field.empty() || field.front() != ' '))
        return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void WriteYieldCsv(std::ostream& out, const TYieldReport& report) {
    out << "period,station,slot,exchanges,boards,retests,programmed,verified,mismatch,unverified,failed,"
           "first_pass_yield,per_hour\r\n";
    // Total lines are written too, told apart only by "all" in their columns, so summing a whole
    // column counts exchanges more than once.
    for (const TYieldLine& l : YieldLines(report)) {
        const TYieldCounts& c = l.counts;
        const std::optional<double> y = c.FirstPassYield();
        // Empty strings leave the field empty where there is no value, instead of the dash of the
        // text report. The yield is a fraction here: 47 of 50 is 0.9400.
        char fpy[16] = "", rate[32] = "";
        if (y) std::snprintf(fpy, sizeof fpy, "%.4f", *y);
        if (l.hours > 0) std::snprintf(rate, sizeof rate, "%.2f", double(c.programmed) / l.hours);
        out << CsvQuoted(l.period) << ',' << CsvQuoted(l.station) << ',' << CsvQuoted(l.slot) << ','
            << c.exchanges << ',' << c.boards << ',' << c.retests << ',' << c.programmed << ',' << c.verified
            << ',' << c.mismatch << ',' << c.unverified << ',' << c.failed << ',' << fpy << ',' << rate
            << "\r\n";
    }
    // A second table with its own header and four columns follows after an empty line; a reader
    // has to split the output there.
    out << "\r\nstation,slot,reason,count\r\n";
    for (const TYieldFailure& f : report.failures)
        out << CsvQuoted(f.slot.station) << ',' << CsvQuoted(f.slot.port) << ',' << CsvQuoted(f.reason) << ','
            << f.count << "\r\n";
}
