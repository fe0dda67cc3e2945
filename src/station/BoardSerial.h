#pragma once
// A board's serial as a scanner types it: 1 to 64 printable ASCII characters, no spaces.
// Wherever it goes into text of another kind it is made safe there: the record's detail
// (percent-encoded where it would end a pair), a file name, a CSV field, a page.
#include <optional>
#include <string>
#include <string_view>

constexpr size_t kMaxBoardSerial = 64;

// Why `text` cannot be a serial, for the operator; none when it can.
std::optional<std::string> BoardSerialProblem(std::string_view text);

// The detail's "serial=..." pair: '%', ';' and '=' as %25, %3B, %3D, so that readers that
// split pairs at ';' and a pair at its first '=' take it whole.
std::string SerialDetail(std::string_view serial);
// A detail value as SerialDetail wrote it, decoded; a '%' not followed by two hex digits
// stays as it is (a detail of an older writer).
std::string DetailValueText(std::string_view value);
// The value of `key` among a detail's "key=value" pairs joined by ';', decoded; empty when
// it has none.
std::string DetailField(std::string_view detail, std::string_view key);
// Why a board's console identity does not match its scanned serial; none when it does.
std::optional<std::string> SerialIdentityProblem(const std::string& serial, const std::string& identity);
// Two details joined as one (either may be empty).
std::string JoinDetail(const std::string& a, const std::string& b);
