#include "station/ConsoleTrigger.h"

void TConsoleTrigger::SetPattern(const std::string& pattern) {
    std::regex regex;
    if (!pattern.empty()) regex = std::regex(pattern);
    regex_ = std::move(regex);
    pattern_ = pattern;
}

TConsoleTrigger::TVerdict TConsoleTrigger::Line(const std::string& line, bool busy) const {
    if (pattern_.empty() || !std::regex_search(line, regex_)) return TVerdict::NoMatch;
    if (busy) return TVerdict::Busy;
    return armed_ ? TVerdict::Fire : TVerdict::NotQuiet;
}

int TConsoleTrigger::DeviceDone(int quietMs) {
    if (quietMs <= 0) return 0;
    armed_ = false;
    return quietMs;
}

std::string TConsoleTrigger::Ignored(TVerdict verdict, const std::string& line) {
    switch (verdict) {
    case TVerdict::Busy: return "console line \"" + line + "\" during an exchange was ignored";
    case TVerdict::NotQuiet:
        return "console line \"" + line + "\" before the line was quiet after the last device was ignored";
    default: return "";
    }
}
