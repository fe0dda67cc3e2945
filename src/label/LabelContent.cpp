/*
 * Prepares the texts a label carries: the address is reduced to bare upper-case digits first, and
 * the printed address and the QR text are built from those.
 */
#include "label/LabelContent.h"

#include <cctype>

#include "label/ELabel.h"
#include "platform/CalendarTime.h"

std::string LabelDigits(const std::string& address) {
    std::string digits;
    for (char c : address) {
        if (c == ':' || c == '-' || c == '.') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw ELabel("\"" + address + "\" is not a MAC address (twelve hexadecimal digits)");
        digits += char(std::toupper(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 12)
        throw ELabel("\"" + address + "\" is not a MAC address (twelve hexadecimal digits)");
    return digits;
}

std::string LabelAddressText(const std::string& digits, const std::string& separator) {
    std::string text;
    // Steps by pairs, so "001122AABBCD" with ":" gives "00:11:22:AA:BB:CD".
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (i) text += separator;
        text += digits.substr(i, 2);
    }
    return text;
}

std::string LabelDate(std::time_t when, const std::string& format) {
    std::tm local{};
    cport::LocalParts(when, local);
    char buf[128];
    // strftime returns 0 when the result does not fit the buffer, which gives an empty date;
    // PlanLabel then leaves that line out.
    const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &local);
    return std::string(buf, n);
}

std::string LabelQrText(const TLabelContent& content) {
    return content.serial.empty() ? content.digits : content.digits + " " + content.serial;
}
