/*
 * Strips outer blanks, then makes one pass that collects upper-case digits and counts the digits
 * in each group, and accepts the text only if both fit.
 */
#include "station/MacText.h"

#include <cctype>
#include <vector>

std::optional<std::string> ParseMacText(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace((unsigned char)text[begin]))
        ++begin;
    while (end > begin && std::isspace((unsigned char)text[end - 1]))
        --end;
    const std::string t = text.substr(begin, end - begin);

    char separator = 0;
    // Starts with one open group, so plain digits form a single group of 12. "0011.22aa.bbcd"
    // gives 4, 4, 4; a trailing separator leaves a group of 0, which is refused.
    std::vector<size_t> groups(1, 0);
    std::string digits;
    for (char c : t) {
        if (std::isxdigit((unsigned char)c)) {
            digits += char(std::toupper((unsigned char)c));
            ++groups.back();
        } else if (c == ':' || c == '-' || c == '.') {
            if (separator && c != separator) return std::nullopt;
            separator = c;
            groups.push_back(0);
        } else {
            return std::nullopt;
        }
    }
    if (digits.size() != 12) return std::nullopt;
    // Groups of one size only: "0:11:22:aa:bb:cd" could be read more than one way.
    for (size_t g : groups)
        if (g != groups.front() || g < 2) return std::nullopt;
    return digits;
}
