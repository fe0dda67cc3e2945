/*
 * Reads and writes a label's settings as key=value text through one table. SetLabelSetting finds
 * the row for a key and lets it check and store the value, while LabelSettings walks the same rows
 * the other way. A row added to the table can therefore be set, is listed, and is named in the
 * error for an unknown key. Sizes given in millimetres stay so in the layout until Dots converts
 * them with its resolution.
 */
#include "label/LabelLayout.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace {

double Millimetres(const std::string& key, const std::string& text, double min, double max) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so *end refuses "3mm". The range test is
    // negated because NaN fails every comparison and would slip through v < min || v > max.
    if (text.empty() || errno != 0 || *end != '\0' || !(v >= min && v <= max)) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", min, max);
        throw std::invalid_argument("label setting " + key + ": \"" + text + "\" is not a number from " +
                                    range);
    }
    return v;
}

int Whole(const std::string& key, const std::string& text, int min, int max) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The range is tested while the value is still a long, so the narrowing to int below cannot
    // change it. "2.5" stops at the dot and is refused.
    if (text.empty() || errno != 0 || *end != '\0' || v < min || v > max)
        throw std::invalid_argument("label setting " + key + ": \"" + text +
                                    "\" is not a whole number from " + std::to_string(min) + " to " +
                                    std::to_string(max));
    return int(v);
}

// %g drops trailing zeros and keeps six significant digits: 50.0 becomes "50" and 1.5 stays "1.5".
std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The setter gets the layout, the key and the value; the key is passed along so that the number
// readers can name it in their errors.
struct TSetting {
    const char* key;
    std::function<void(TLabelLayout&, const std::string&, const std::string&)> set;
    std::function<std::string(const TLabelLayout&)> get;
};

// One row per setting: its key, how it is read, how it is written back.
const std::vector<TSetting>& Settings() {
    // Built once, on the first call. The order of the rows is the order in which LabelSettings
    // lists them and the unknown-key error names them.
    static const std::vector<TSetting> table = {
        {"size",
         [](TLabelLayout& l, const std::string& k, const std::string& v) {
             const size_t x = v.find('x');
             if (x == std::string::npos)
                 throw std::invalid_argument("label setting size: \"" + v + "\" is not WIDTHxHEIGHT in mm");
             // For "50x25" the x is at 2, so "50" is read as the width and "25" as the height,
             // each with its own range check.
             l.widthMm = Millimetres(k, v.substr(0, x), 10, 300);
             l.heightMm = Millimetres(k, v.substr(x + 1), 10, 300);
         },
         [](const TLabelLayout& l) { return Number(l.widthMm) + "x" + Number(l.heightMm); }},
        {"dpi",
         [](TLabelLayout& l, const std::string& k, const std::string& v) { l.dpi = Whole(k, v, 100, 1200); },
         [](const TLabelLayout& l) { return std::to_string(l.dpi); }},
        {"margin",
         [](TLabelLayout& l, const std::string& k, const std::string& v) {
             l.marginMm = Millimetres(k, v, 0, 20);
         },
         [](const TLabelLayout& l) { return Number(l.marginMm); }},
        {"address-height",
         [](TLabelLayout& l, const std::string& k, const std::string& v) {
             l.addressMm = Millimetres(k, v, 1, 30);
         },
         [](const TLabelLayout& l) { return Number(l.addressMm); }},
        {"text-height",
         [](TLabelLayout& l, const std::string& k, const std::string& v) {
             l.textMm = Millimetres(k, v, 1, 30);
         },
         [](const TLabelLayout& l) { return Number(l.textMm); }},
        {"bar-height",
         [](TLabelLayout& l, const std::string& k, const std::string& v) {
             l.barHeightMm = Millimetres(k, v, 3, 100);
         },
         [](const TLabelLayout& l) { return Number(l.barHeightMm); }},
        {"bar-module",
         [](TLabelLayout& l, const std::string& k, const std::string& v) {
             l.barModuleDots = Whole(k, v, 1, 20);
         },
         [](const TLabelLayout& l) { return std::to_string(l.barModuleDots); }},
        {"qr-module",
         [](TLabelLayout& l, const std::string& k, const std::string& v) {
             l.qrModuleDots = Whole(k, v, 1, 20);
         },
         [](const TLabelLayout& l) { return std::to_string(l.qrModuleDots); }},
        {"font", [](TLabelLayout& l, const std::string&, const std::string& v) { l.font = v; },
         [](const TLabelLayout& l) { return l.font; }},
        {"separator", [](TLabelLayout& l, const std::string&, const std::string& v) { l.separator = v; },
         [](const TLabelLayout& l) { return l.separator; }},
        {"id-prefix", [](TLabelLayout& l, const std::string&, const std::string& v) { l.identityPrefix = v; },
         [](const TLabelLayout& l) { return l.identityPrefix; }},
        {"serial-prefix",
         [](TLabelLayout& l, const std::string&, const std::string& v) { l.serialPrefix = v; },
         [](const TLabelLayout& l) { return l.serialPrefix; }},
        {"station-prefix",
         [](TLabelLayout& l, const std::string&, const std::string& v) { l.stationPrefix = v; },
         [](const TLabelLayout& l) { return l.stationPrefix; }},
        {"date-format", [](TLabelLayout& l, const std::string&, const std::string& v) { l.dateFormat = v; },
         [](const TLabelLayout& l) { return l.dateFormat; }},
    };
    return table;
}

} // namespace

int TLabelLayout::Dots(double mm) const {
    // An inch is 25.4 mm: 50 mm at 203 dpi is 399.6, rounded to 400 dots.
    return int(std::lround(mm * dpi / 25.4));
}

void SetLabelSetting(TLabelLayout& layout, const std::string& setting) {
    // Only the first "=" splits, so a value may contain more of them. Without one, substr takes
    // the whole text as the key, and a known key then gets the KEY=VALUE message below.
    const size_t eq = setting.find('=');
    const std::string key = setting.substr(0, eq);
    std::string known;
    for (const TSetting& s : Settings()) {
        if (key == s.key) {
            if (eq == std::string::npos)
                throw std::invalid_argument("label setting \"" + setting + "\" is not KEY=VALUE");
            // The value may be empty: "station-prefix=" clears that text, while the number
            // settings refuse it.
            s.set(layout, key, setting.substr(eq + 1));
            return;
        }
        known += (known.empty() ? "" : ", ") + std::string(s.key);
    }
    throw std::invalid_argument("unknown label setting \"" + key + "\" (known: " + known + ")");
}

std::vector<std::string> LabelSettings(const TLabelLayout& layout) {
    std::vector<std::string> lines;
    for (const TSetting& s : Settings())
        lines.push_back(std::string(s.key) + "=" + s.get(layout));
    return lines;
}
