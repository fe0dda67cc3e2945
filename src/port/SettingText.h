#pragma once
// Fixed English texts of the port's setting values and their parsers. The parsers
// ignore the letter case of a to z only, trim nothing and never fail: text they do
// not know gives the table's fallback. These texts are never translated.
#include <string>

#include "port/ComTypes.h"

namespace cport {

std::string BaudRateText(TBaudRate value);
TBaudRate ParseBaudRate(const std::string& text); // fallback br9600
std::string StopBitsText(TStopBits value);
TStopBits ParseStopBits(const std::string& text); // fallback sbOneStopBit
std::string DataBitsText(TDataBits value);
TDataBits ParseDataBits(const std::string& text); // fallback dbEight
std::string ParityText(TParityBits value);
TParityBits ParseParity(const std::string& text); // fallback prNone
std::string FlowControlText(TFlowControl value);
TFlowControl ParseFlowControl(const std::string& text); // fallback fcCustom
std::string DTRControlText(TDTRFlowControl value);
TDTRFlowControl ParseDTRControl(const std::string& text); // fallback dtrDisable
std::string RTSControlText(TRTSFlowControl value);
TRTSFlowControl ParseRTSControl(const std::string& text); // fallback rtsDisable

std::string BoolText(bool value);        // "Yes" / "No"
bool ParseBool(const std::string& text); // true only for "yes" in any case

// Codes 33 to 127 stand for themselves; every other code is "#" and its decimal number.
std::string CharText(char value);
// The first character, or after "#" an integer whose low eight bits give the code;
// character 0 for the empty text or a "#" form that is not a number.
char ParseChar(const std::string& text);

// Upper-cases a to z only; every other byte stays as it is.
std::string AsciiUpper(std::string text);

} // namespace cport
