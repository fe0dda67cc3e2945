/*
 * Collects received bytes until a line feed, then strips the line and hands it on; a line may span
 * several Feed calls.
 */
#include "station/ConsoleLines.h"

std::string PlainLine(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\x1b') {
            if (i + 1 < raw.size() && raw[i + 1] == '[') {
                // Steps past ESC and "["; the loop's own ++i then passes the final byte, so
                // ESC[0mOK gives "OK".
                i += 2;
                while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e))
                    ++i; // CSI parameters up to the final byte
            } else {
                ++i; // a two-byte escape
            }
            continue;
        }
        if (c != '\r') out += c;
    }
    return out;
}

void TConsoleLines::Feed(const std::string& bytes, const std::function<void(const std::string& line)>& line) {
    for (char c : bytes) {
        if (c != '\n') {
            if (partial_.size() < kMaxLine) partial_ += c;
            continue;
        }
        const std::string plain = PlainLine(partial_);
        // Emptied before the callback, so a throw there leaves no old text behind.
        partial_.clear();
        line(plain);
    }
}
