/*
 * Quotes a CSV field only where a reader needs it; the variant for typed text puts its prefix in
 * before quoting.
 */
#include "platform/CsvField.h"

#include <string_view>

namespace cport {

std::string CsvField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string CsvTextField(const std::string& field) {
    // So =A1,B1 comes out as "'=A1,B1", quotes included.
    if (!field.empty() && std::string_view("=+-@").find(field.front()) != std::string_view::npos)
        return CsvField("'" + field);
    return CsvField(field);
}

} // namespace cport
