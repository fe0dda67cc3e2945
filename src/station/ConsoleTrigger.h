#pragma once
// A slot's console trigger: a device that prints a matching line is programmed, hands-free.
// A line while the slot is busy is no trigger, and after a device is done the line must be
// quiet for a while first, so that the finished board's own output does not start the next
// exchange. The front end runs the quiet timer and says what it ignores.
#include <regex>
#include <string>

class TConsoleTrigger {
public:
    enum class TVerdict { NoMatch, Fire, Busy, NotQuiet };

    // An empty pattern triggers nothing; raises std::regex_error for a pattern that is not one.
    void SetPattern(const std::string& pattern);
    const std::string& Pattern() const { return pattern_; }
    bool Empty() const { return pattern_.empty(); }

    TVerdict Line(const std::string& line, bool busy) const;
    // The last device is done: the milliseconds of quiet to wait for (0: ready at once).
    int DeviceDone(int quietMs);
    // Console data arrived: the milliseconds to wait for quiet from now, or -1 when nothing waits.
    int Data(int quietMs) const { return armed_ || quietMs <= 0 ? -1 : quietMs; }
    // The line was quiet long enough.
    void Quiet() { armed_ = true; }
    bool Armed() const { return armed_; }

    // The line that says why a matching line started nothing.
    static std::string Ignored(TVerdict verdict, const std::string& line);

private:
    std::string pattern_;
    std::regex regex_;
    bool armed_ = true;
};
