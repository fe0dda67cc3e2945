#pragma once
// The device's own identity (serial number, chip id) as its console prints it: the one
// capture group of a regular expression (ECMAScript), searched in console lines. The last
// capture holds until it is taken for the device it belongs to.
#include <regex>
#include <string>

class TDeviceIdentity {
public:
    explicit TDeviceIdentity(std::regex pattern) : pattern_(std::move(pattern)) {}

    void Line(const std::string& line);
    // The identity a line shows, cleaned as Line keeps it; empty when it shows none.
    std::string Capture(const std::string& line) const;
    const std::string& Value() const { return value_; }
    // The identity for the device just programmed; the next device starts without one.
    std::string Take();

private:
    std::regex pattern_;
    std::string value_;
};
