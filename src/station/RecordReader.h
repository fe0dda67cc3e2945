#pragma once
// Streams a production record line by line without building a TRecordLine per line: the
// fields are views into the block being read, valid during the callback only. A field
// quoted as CSV needs (a detail holding a comma, a quote or a line end) is unquoted into
// the reader's own buffer. Lines are numbered from 1 (the header) as an editor shows them;
// a line that continues inside quotes keeps the number it started on.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct TRecordFields {
    std::string_view time, station, port, address, event, sent, total, detail;
    long long timeMs = 0; // the time column, ms since the epoch (UTC)
};

class TRecordReader {
public:
    using LineFn = std::function<void(const TRecordFields&)>;
    // A damaged line: its number and why (an incomplete last line included).
    using DamageFn = std::function<void(size_t line, const std::string& why)>;

    // Reads the whole file. Returns 0, or the errno that stopped reading (what was read
    // before has been handed on). A first line other than the record's header is damage.
    int Read(const std::string& path, const LineFn& onLine, const DamageFn& onDamage);

private:
    void Take(std::string_view text, size_t number, bool quotes);
    const char* Split(const char* p, const char* limit, TRecordFields& line);
    void Emit(TRecordFields& line, size_t number);

    LineFn onLine_;
    DamageFn onDamage_;
    std::string unquoted_;
};

// "2026-12-15T13:20:08.123Z" (the milliseconds optional) as ms since the epoch; false when
// the text is not such a time.
bool ParseRecordTime(std::string_view text, long long& ms);
