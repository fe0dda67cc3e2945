#pragma once
// What one label says: the device's address (twelve hexadecimal digits, which both codes
// hold), the device's identity when it is known, the station and the date.
#include <ctime>
#include <string>

struct TLabelContent {
    std::string digits;   // "001122AABBCD"
    std::string identity; // empty when the device did not tell it
    std::string station;
    std::string date; // as the layout's date format gives it
    // The board's scanned serial, empty when none: a line of its own, and in the QR code
    // after the digits and a space ("001122AABBCD SN-4711"), which no serial holds.
    std::string serial = {};
    int addresses = 1; // a board's consecutive addresses from `digits` on; more than 1 is said
};

// What the QR code holds: the digits, then the serial when there is one.
std::string LabelQrText(const TLabelContent& content);

// The twelve digits in upper case; raises ELabel for anything else than twelve hex digits
// (separators ":", "-" and "." are taken out first).
std::string LabelDigits(const std::string& address);

// "00:11:22:AA:BB:CD" with ":" as the separator.
std::string LabelAddressText(const std::string& digits, const std::string& separator);

// The date of `when` (local time) in a strftime format.
std::string LabelDate(std::time_t when, const std::string& format);
