#include "station/RecordReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

} // namespace

bool ParseRecordTime(std::string_view s, long long& ms) {
    // 2026-12-15T13:20:08.123Z
    if ((s.size() != 24 && s.size() != 20) || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':' || s.back() != 'Z')
        return false;
    int y, mo, d, h, mi, se, frac = 0;
    if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, mo) || !Digits(s, 8, 2, d) || !Digits(s, 11, 2, h) ||
        !Digits(s, 14, 2, mi) || !Digits(s, 17, 2, se))
        return false;
    if (s.size() == 24 && (s[19] != '.' || !Digits(s, 20, 3, frac))) return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return false;
    ms = ((DaysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000LL + se * 1000LL + frac;
    return true;
}

int TRecordReader::Read(const std::string& path, const LineFn& onLine, const DamageFn& onDamage) {
    onLine_ = onLine;
    onDamage_ = onDamage;
    cport::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return errno;
    constexpr size_t kBlock = 1 << 20;
    std::string block(kBlock, '\0');
    std::string carry; // a line begun in an earlier block
    size_t number = 0, carryNumber = 0;
    bool carryQuoted = false; // the carried text is inside quotes
    for (;;) {
        ssize_t got = cport::RetryOnEintr([&] { return ::read(fd.Get(), block.data(), kBlock); });
        if (got < 0) return errno;
        if (got == 0) break;
        const char* p = block.data();
        const char* end = p + got;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* stop = nl ? nl : end;
            if (carry.empty() && !carryQuoted) carryNumber = number + 1;
            std::string_view piece(p, size_t(stop - p));
            // A quoted field may hold a line end: the line goes on until its quotes close.
            bool quoted = carryQuoted;
            for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '"', size_t(stop - q))));
                 ++q)
                quoted = !quoted;
            if (!nl) {
                carry.append(piece);
                carryQuoted = quoted;
                break;
            }
            ++number;
            if (quoted) {
                carry.append(piece).push_back('\n');
                carryQuoted = true;
            } else if (!carry.empty() || carryQuoted) {
                carry.append(piece);
                Take(carry, carryNumber);
                carry.clear();
                carryQuoted = false;
            } else {
                Take(piece, number);
            }
            p = nl + 1;
        }
    }
    if (!carry.empty() || carryQuoted)
        onDamage_(carryNumber, "incomplete last line (no line end): \"" + carry.substr(0, 60) +
                                   (carry.size() > 60 ? "...\"" : "\""));
    return 0;
}

void TRecordReader::Take(std::string_view text, size_t number) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (number == 1) {
        if (text != TProductionRecord::kHeader) onDamage_(number, "not the record's header");
        return;
    }
    std::string_view f[8];
    size_t count = 0;
    if (text.find('"') == std::string_view::npos) {
        size_t start = 0;
        while (count < 8) {
            const size_t comma = text.find(',', start);
            if (comma == std::string_view::npos) {
                f[count++] = text.substr(start);
                start = text.size() + 1;
                break;
            }
            if (count == 7) {
                count = 9; // too many fields
                break;
            }
            f[count++] = text.substr(start, comma - start);
            start = comma + 1;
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
