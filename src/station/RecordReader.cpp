#include "station/RecordReader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "platform/FileCalls.h"
#include "platform/RetryOnEintr.h"
#include "platform/UniqueFd.h"
#include "station/ProductionRecord.h"

namespace {

bool Digits(std::string_view s, size_t at, size_t n, int& value) {
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * unsigned(m + (m > 2 ? -3 : 9)) + 2) / 5 + unsigned(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

bool Number(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The bytes of `word` equal to `c`, as the top bit of each (exact for every byte).
uint64_t BytesEqual(uint64_t word, char c) {
    const uint64_t x = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(c));
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    return ~(((x & low7) + low7) | x | low7);
}

uint64_t LoadWord(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

} // namespace

// Cuts the line at `p` into its eight fields, eight bytes at a time; the line end it found,
// or none when the line is not a plain one (a line end at or past `limit`, a quote, other
// than seven commas, a carriage return) and must take the careful way.
const char* TRecordReader::Split(const char* p, const char* limit, TRecordFields& line) {
    const char* comma[7];
    size_t count = 0;
    for (const char* w = p;; w += 8) {
        const uint64_t word = LoadWord(w);
        uint64_t commas = BytesEqual(word, ',');
        const uint64_t ends = BytesEqual(word, '\n');
        if (ends) commas &= (ends & (~ends + 1)) - 1; // the commas before the line end
        for (; commas; commas &= commas - 1) {
            if (count == 7) return nullptr;
            comma[count++] = w + (__builtin_ctzll(commas) >> 3);
        }
        if (ends) {
            const char* at = w + (__builtin_ctzll(ends) >> 3);
            if (at >= limit || count != 7 || (at > p && at[-1] == '\r')) return nullptr;
            static constexpr std::string_view TRecordFields::*kFields[] = {
                &TRecordFields::station, &TRecordFields::port, &TRecordFields::address,
                &TRecordFields::event,   &TRecordFields::sent, &TRecordFields::total};
            line.time = std::string_view(p, size_t(comma[0] - p));
            for (size_t i = 1; i < 7; ++i)
                line.*kFields[i - 1] =
                    std::string_view(comma[i - 1] + 1, size_t(comma[i] - comma[i - 1] - 1));
            line.detail = std::string_view(comma[6] + 1, size_t(at - comma[6] - 1));
            return at;
        }
        if (w + 8 > limit) return nullptr;
    }
}

bool ParseRecordTime(std::string_view s, long long& ms) {
    // 2026-12-15T13:20:08.123Z
    if ((s.size() != 24 && s.size() != 20) || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':' || s.back() != 'Z')
        return false;
    int y, mo, d, h, mi, se, frac = 0;
    if (!Digits(s, 11, 2, h) || !Digits(s, 14, 2, mi) || !Digits(s, 17, 2, se)) return false;
    if (s.size() == 24 && (s[19] != '.' || !Digits(s, 20, 3, frac))) return false;
    if (h > 23 || mi > 59 || se > 60) return false;
    // Lines of one day follow each other: the day is worked out once.
    thread_local char lastDate[10] = {};
    thread_local long long lastDays = 0;
    if (std::memcmp(lastDate, s.data(), 10) != 0) {
        if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, mo) || !Digits(s, 8, 2, d)) return false;
        if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
        lastDays = DaysFromCivil(y, mo, d);
        std::memcpy(lastDate, s.data(), 10);
    }
    ms = ((lastDays * 24 + h) * 60 + mi) * 60000LL + se * 1000LL + frac;
    return true;
}

int TRecordReader::Read(const std::string& path, const LineFn& onLine, const DamageFn& onDamage) {
    onLine_ = onLine;
    onDamage_ = onDamage;
    cport::UniqueFd fd(cport::OpenFile(path, cport::kFileRead));
    if (fd.Get() < 0) return errno;
    constexpr size_t kBlock = 1 << 20;
    // Eight bytes beyond the block: the word-wise scan may read past a line end there.
    std::string block(kBlock + 8, '\0');
    std::string carry; // a line begun in an earlier block
    size_t number = 0, carryNumber = 0;
    bool carryQuoted = false; // the carried text is inside quotes
    bool carryQuotes = false; // the carried text holds a quote
    TRecordFields line;       // one for every line: filling a new one each time shows
    for (;;) {
        ssize_t got = cport::RetryOnEintr([&] { return ::read(fd.Get(), block.data(), kBlock); });
        if (got < 0) return errno;
        if (got == 0) break;
        const char* p = block.data();
        const char* end = p + got;
        // Quotes are rare: one search finds the next, instead of one search per line.
        auto quoteFrom = [&](const char* from) {
            const void* q = std::memchr(from, '"', size_t(end - from));
            return q ? static_cast<const char*>(q) : end;
        };
        const char* nextQuote = quoteFrom(p);
        std::memset(block.data() + got, '\n', 8);
        while (p < end) {
            if (number > 0 && carry.empty() && !carryQuoted && nextQuote > p) {
                // Most lines: no quote before the next one, seven commas, a line end in the block.
                if (const char* nl = Split(p, std::min(nextQuote, end), line); nl) {
                    ++number;
                    Emit(line, number);
                    p = nl + 1;
                    continue;
                }
            }
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* stop = nl ? nl : end;
            if (carry.empty() && !carryQuoted) carryNumber = number + 1;
            std::string_view piece(p, size_t(stop - p));
            // A quoted field may hold a line end: the line goes on until its quotes close.
            bool quoted = carryQuoted;
            bool quotes = carryQuotes;
            if (nextQuote < stop) {
                for (const char* q = nextQuote; q < stop; q = quoteFrom(q + 1))
                    quoted = !quoted;
                quotes = true;
                nextQuote = quoteFrom(stop);
            }
            if (!nl) {
                carry.append(piece);
                carryQuoted = quoted;
                carryQuotes = quotes;
                break;
            }
            ++number;
            if (quoted) {
                carry.append(piece).push_back('\n');
                carryQuoted = carryQuotes = true;
            } else if (!carry.empty() || carryQuoted) {
                carry.append(piece);
                Take(carry, carryNumber, quotes);
                carry.clear();
                carryQuoted = carryQuotes = false;
            } else {
                Take(piece, number, quotes);
            }
            p = nl + 1;
        }
    }
    if (!carry.empty() || carryQuoted)
        onDamage_(carryNumber, "incomplete last line (no line end): \"" + carry.substr(0, 60) +
                                   (carry.size() > 60 ? "...\"" : "\""));
    return 0;
}

void TRecordReader::Take(std::string_view text, size_t number, bool quotes) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (number == 1) {
        if (text != TProductionRecord::kHeader) onDamage_(number, "not the record's header");
        return;
    }
    std::string_view f[8];
    size_t count = 0;
    if (!quotes) {
        // Seven commas before the detail, and none in it (a detail with one is quoted).
        const char* b = text.data();
        const char* e = b + text.size();
        const char* comma[7];
        for (const char* q = b; count < 7; ++q, ++count) {
            q = static_cast<const char*>(std::memchr(q, ',', size_t(e - q)));
            if (!q) break;
            comma[count] = q;
        }
        if (count == 7 && !std::memchr(comma[6] + 1, ',', size_t(e - comma[6] - 1))) {
            f[0] = std::string_view(b, size_t(comma[0] - b));
            for (size_t i = 1; i < 7; ++i)
                f[i] = std::string_view(comma[i - 1] + 1, size_t(comma[i] - comma[i - 1] - 1));
            f[7] = std::string_view(comma[6] + 1, size_t(e - comma[6] - 1));
            count = 8;
        } else {
            count = 0;
        }
    } else {
        // Unquote into one buffer, then cut the fields from it (reserve: views stay valid).
        unquoted_.clear();
        unquoted_.reserve(text.size());
        size_t starts[9] = {0};
        size_t fields = 1;
        bool quoted = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                unquoted_ += '"';
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                if (fields == 8) {
                    fields = 9;
                    break;
                }
                starts[fields++] = unquoted_.size();
            } else {
                unquoted_ += c;
            }
        }
        count = fields;
        if (fields == 8) {
            starts[8] = unquoted_.size();
            std::string_view u(unquoted_);
            for (size_t i = 0; i < 8; ++i)
                f[i] = u.substr(starts[i], starts[i + 1] - starts[i]);
        }
    }
    if (count != 8) {
        onDamage_(number, "not the record's eight fields");
        return;
    }
    TRecordFields line{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
    Emit(line, number);
}

void TRecordReader::Emit(TRecordFields& line, size_t number) {
    if (!ParseRecordTime(line.time, line.timeMs)) {
        onDamage_(number, "bad time \"" + std::string(line.time.substr(0, 40)) + "\"");
        return;
    }
    if (!Number(line.sent) || !Number(line.total) || line.event.empty() || line.address.empty()) {
        onDamage_(number, "bad field");
        return;
    }
    onLine_(line);
}
