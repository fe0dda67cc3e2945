#pragma once
// A MAC address as devices print it: twelve hexadecimal digits, alone or in equal groups
// separated by one kind of ":", "-" or "." ("00:11:22:aa:bb:cd", "00-11-22-AA-BB-CD",
// "0011.22aa.bbcd"), in either case, blanks around it allowed.
#include <optional>
#include <string>

// The twelve upper-case digits of the address; none when the text is not one of the forms.
std::optional<std::string> ParseMacText(const std::string& text);
