/*
 * Writes a decoder's answer as one line of JSON, passing the collected bytes and each parameter
 * through the same escaping routine so that control and high bytes cannot break the line.
 */
#include "escape/EscapeJson.h"

namespace cport {

std::string JsonString(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : bytes) {
        const unsigned char ch = static_cast<unsigned char>(c);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (ch >= 0x20 && ch < 0x7f) {
                out += c;
            } else {
                out += "\\u00";
                out += hex[ch >> 4];
                out += hex[ch & 15];
            }
        }
    }
    out += '"';
    return out;
}

std::string FeedResultJson(const TEscapeCodes& decoder, FeedResult result) {
    switch (result) {
    // LastChar is promoted to int, so 'A' is written as 65, not as a letter.
    case frChar: return "{\"char\": " + std::to_string(decoder.LastChar()) + "}";
    case frCode: {
        std::string line = "{\"code\": \"" + std::string(EscapeCodeName(decoder.LastCode())) +
                           "\", \"collected\": " + JsonString(decoder.Collected()) + ", \"params\": [";
        // Read before the owner empties the list, otherwise params comes out as [].
        const TParamList& params = decoder.ParamList();
        for (size_t i = 0; i < params.size(); ++i) {
            if (i > 0) line += ", ";
            line += JsonString(params[i]);
        }
        return line + "]}";
    }
    case frPending: break;
    }
    return "";
}

} // namespace cport
