/*
 * Renders a finished TYieldReport as one HTML string. YieldHtml has YieldLines flatten the report
 * into table lines, draws the two charts, then appends the yield table and the failures table.
 * BoardsChart sums the report's rows itself, while OutcomeChart takes the counts of the last
 * flattened line, which is the grand total. Station, slot, reason and source text goes through
 * HtmlEscaped exactly once, where it joins the markup. No state is kept between calls.
 */
#include "station/YieldHtml.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "station/YieldTable.h"

namespace {

// Rounding to a tenth happens only in the text: callers go on adding unrounded doubles, so the
// error does not build up from bar to bar.
std::string Fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

struct TSegment {
    const char* name;
    const char* colour;
    size_t count;
};

// Bars of boards per period; labels under each bar, the count above it.
std::string BoardsChart(const TYieldReport& report) {
    // One zero-filled bin per period, so an idle period, which has no row, still gets its place
    // and a bar of height 0. Each row's period must be a valid index into report.periods.
    std::vector<size_t> boards(report.periods.size());
    for (const TYieldRow& r : report.rows)
        boards[r.period] += r.counts.boards;
    // At least 1, because every bar height is divided by it, also when no period has a first pass.
    const size_t most =
        std::max<size_t>(1, boards.empty() ? 1 : *std::max_element(boards.begin(), boards.end()));
    // Narrower bars for many periods, and a label on every bar that has room for one.
    const double n = double(std::max<size_t>(1, boards.size()));
    // 10 periods give 63 and 27, clamped to 36 and 14, a step of 50. 100 periods give 6.3 and 2.7,
    // a step of 9. From there on the lower limits take over, and the chart grows wider instead of
    // the bars vanishing.
    const double barWidth = std::clamp(900.0 / n * 0.7, 4.0, 36.0),
                 gap = std::clamp(900.0 / n * 0.3, 2.0, 14.0);
    // Labels need 16 units each: at a step of 9 every second bar has one, at the smallest step of
    // 6 every third.
    const size_t labelEvery = size_t(std::max(1.0, std::ceil(16.0 / (barWidth + gap))));
    const double top = 24, height = 180, left = 40;
    // The 170 on the right, like the 120 below the axis, is room for period labels that run down
    // to the right at 45 degrees.
    const double width = left + double(boards.size()) * (barWidth + gap) + gap + 170;
    std::string svg = "<svg id=\"boards\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Fixed(width) +
                      "\" height=\"" + Fixed(top + height + 120) +
                      "\" role=\"img\" aria-label=\"Boards per period\">\n";
    svg += "<line x1=\"" + Fixed(left) + "\" y1=\"" + Fixed(top + height) + "\" x2=\"" + Fixed(width) +
           "\" y2=\"" + Fixed(top + height) + "\" stroke=\"#444\"/>\n";
    for (size_t i = 0; i < boards.size(); ++i) {
        // The fullest period takes the whole height. SVG's y grows downwards, so a bar starts at
        // the axis minus its height: 10 boards where the most is 40 give h 45 and y 159.
        const double h = height * double(boards[i]) / double(most);
        const double x = left + gap + double(i) * (barWidth + gap);
        const double y = top + height - h;
        const std::string label = HtmlEscaped(report.periods[i].label);
        svg += "<rect class=\"bar\" x=\"" + Fixed(x) + "\" y=\"" + Fixed(y) + "\" width=\"" +
               Fixed(barWidth) + "\" height=\"" + Fixed(h) + "\" fill=\"#2b6cb0\"><title>" + label + ": " +
               std::to_string(boards[i]) + " boards</title></rect>\n";
        // A bar without a printed label still has its label and count in the title above.
        if (i % labelEvery != 0) continue;
        svg += "<text class=\"count\" x=\"" + Fixed(x + barWidth / 2) + "\" y=\"" + Fixed(y - 4) +
               "\" text-anchor=\"middle\" font-size=\"12\">" + std::to_string(boards[i]) + "</text>\n";
        svg += "<text class=\"period\" transform=\"translate(" + Fixed(x + barWidth / 2) + "," +
               Fixed(top + height + 10) + ") rotate(45)\" font-size=\"11\">" + label + "</text>\n";
    }
    return svg + "</svg>\n";
}

// The outcomes of every exchange as one bar of 100 %, with a legend.
std::string OutcomeChart(const TYieldCounts& all) {
    // The subtraction is unsigned, and a check may also be counted on an exchange that was not
    // programmed, so the checks can outnumber the programmed. The min then gives 0 instead of a
    // huge wrapped number. 10 programmed, 7 verified and 1 mismatch leave 2.
    const size_t unchecked =
        all.programmed - std::min(all.programmed, all.verified + all.mismatch + all.unverified);
    // Bar and legend both follow this order. The names go into markup and an attribute unescaped,
    // so they must stay free of quotes, ampersands and angle brackets.
    const TSegment segments[] = {{"verified", "#2f855a", all.verified},
                                 {"programmed, not checked", "#68d391", unchecked},
                                 {"unverified", "#d69e2e", all.unverified},
                                 {"mismatch", "#c53030", all.mismatch},
                                 {"failed", "#718096", all.failed}};
    const double width = 600, barHeight = 32;
    // The 20.0 * 5 is one legend row of 20 for each of the five segments; another segment needs
    // another row here.
    std::string svg = "<svg id=\"outcomes\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      Fixed(width + 20) + "\" height=\"" + Fixed(barHeight + 30 + 20.0 * 5) +
                      "\" role=\"img\" aria-label=\"Outcomes\">\n";
    const size_t total = all.exchanges;
    double x = 10;
    for (const TSegment& s : segments) {
        // An empty outcome gets no rectangle, though the legend below still lists it with 0. The
        // test of total keeps the division from a zero.
        if (s.count == 0 || total == 0) continue;
        // 30 of 120 exchanges take 150 of the 600 units.
        const double w = width * double(s.count) / double(total);
        svg += "<rect class=\"segment\" data-outcome=\"" + std::string(s.name) + "\" x=\"" + Fixed(x) +
               "\" y=\"10\" width=\"" + Fixed(w) + "\" height=\"" + Fixed(barHeight) + "\" fill=\"" +
               s.colour + "\"><title>" + s.name + ": " + std::to_string(s.count) + "</title></rect>\n";
        x += w;
    }
    double y = 10 + barHeight + 24;
    for (const TSegment& s : segments) {
        svg += "<rect x=\"10\" y=\"" + Fixed(y - 11) + "\" width=\"12\" height=\"12\" fill=\"" + s.colour +
               "\"/>";
        svg += "<text class=\"legend\" x=\"28\" y=\"" + Fixed(y) + "\" font-size=\"12\">" + s.name + ": " +
               std::to_string(s.count) + "</text>\n";
        y += 20;
    }
    return svg + "</svg>\n";
}

} // namespace

// A single pass over the bytes, so the ampersand of an entity just written is not escaped again; a
// second call on the result would do that. Both kinds of quote are replaced, which lets the text
// stand in an attribute. Bytes from 0x80 up pass unchanged, keeping UTF-8 intact.
std::string HtmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // A control byte is no character of a page (a console's escape kept in a detail).
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                out += "&#xFFFD;";
            else
                out += c;
        }
    }
    return out;
}

std::string YieldHtml(const TYieldReport& report, const std::string& source) {
    // Never empty, even for a report without rows, as YieldLines ends with a grand total;
    // lines.back() below depends on it.
    const std::vector<TYieldLine> lines = YieldLines(report);
    // The policy blocks every load and script and allows inline styles only, so an image, font or
    // script added to the page later would not work until it is changed too.
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                    "'unsafe-inline'\">\n<title>Yield report</title>\n<style>\n"
                    "body{font-family:sans-serif;margin:1.5em;color:#1a202c}\n"
                    "table{border-collapse:collapse;margin:0.5em 0 1.5em}\n"
                    "th,td{border:1px solid #cbd5e0;padding:2px 8px}td.n{text-align:right}\n"
                    "tr.total td{font-weight:bold;background:#edf2f7}\n</style>\n</head>\n<body>\n";
    h += "<h1>Yield report</h1>\n<p id=\"source\">" + HtmlEscaped(source) + "</p>\n<p id=\"heading\">" +
         HtmlEscaped(YieldHeading(report)) + "</p>\n";
    h += "<h2>Boards per period</h2>\n" + BoardsChart(report);
    h += "<h2>Outcomes</h2>\n" + OutcomeChart(lines.back().counts);
    h += "<h2>Yield</h2>\n<table "
         "id=\"yield\">\n<tr><th>Period</th><th>Station</th><th>Slot</th><th>Exchanges</th>"
         "<th>Boards</th><th>Retests</th><th>Programmed</th><th>Verified</th><th>Mismatch</"
         "th><th>Unverified</th>"
         "<th>Failed</th><th>First pass</th><th>Per hour</th></tr>\n";
    for (const TYieldLine& l : lines) {
        const TYieldCounts& c = l.counts;
        h += l.total ? "<tr class=\"total\">" : "<tr>";
        h += "<td>" + HtmlEscaped(l.period) + "</td><td>" + HtmlEscaped(l.station) + "</td><td>" +
             HtmlEscaped(l.slot) + "</td>";
        // The order must match the header cells above, since nothing else ties a number to its
        // column.
        for (size_t n :
             {c.exchanges, c.boards, c.retests, c.programmed, c.verified, c.mismatch, c.unverified, c.failed})
            h += "<td class=\"n\">" + std::to_string(n) + "</td>";
        h +=
            "<td class=\"n\">" + YieldPercent(c) + "</td><td class=\"n\">" + YieldPerHour(l) + "</td></tr>\n";
    }
    h += "</table>\n<h2>Failures by reason</h2>\n";
    if (report.failures.empty()) {
        h += "<p id=\"no-failures\">none</p>\n";
    } else {
        h += "<table id=\"failures\">\n<tr><th>Station</th><th>Slot</th><th>Count</th><th>Reason</th></tr>\n";
        for (const TYieldFailure& f : report.failures)
            h += "<tr><td>" + HtmlEscaped(f.slot.station) + "</td><td>" + HtmlEscaped(f.slot.port) +
                 "</td><td class=\"n\">" + std::to_string(f.count) + "</td><td>" + HtmlEscaped(f.reason) +
                 "</td></tr>\n";
        h += "</table>\n";
    }
    return h + "</body>\n</html>\n";
}
