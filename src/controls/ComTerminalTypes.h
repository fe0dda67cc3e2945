#pragma once
// Value types of the terminal control: its option enumerations, the current text
// attributes, cell positions and the events it raises.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "escape/EscapeCode.h"

namespace cport {

class TComponent;
class TEscapeCodes;

// A colour in the 0x00BBGGRR layout.
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

enum TTermEmulation { teVT100orANSI, teVT52, teNone };
enum TTermCaret { tcBlock, tcUnderline, tcNone };
enum TArrowKeys { akTerminal, akWindows };
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TBorderStyle { bsNone, bsSingle };

// The elementary caret movements of the character stream.
enum CaretStep {
    StepAdvance,
    StepReturn,
    StepLineFeed,
    StepReverseLineFeed,
    StepTab,
    StepBackspace,
    StepFormFeed
};

// Column X and row Y, both counted from 1.
struct TTermPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TTermPoint&) const = default;
};

// What the next stored character looks like.
struct TextAttributes {
    TColor ForeColor = 0;
    TColor BackgroundColor = 0;
    bool Reverse = false;
    bool Bright = false;
    bool Underlined = false;
    bool operator==(const TextAttributes&) const = default;
};

using TChScreenEvent = std::function<void(TComponent* sender, char ch)>;
// The handler may put a decoder of its own into escapeCodes; the terminal then owns it.
using TEscapeEvent = std::function<void(TComponent* sender, std::unique_ptr<TEscapeCodes>& escapeCodes)>;
using TUnhandledEvent = std::function<void(TComponent* sender, TEscapeCode code, const std::string& data)>;
using TStrRecvEvent = std::function<void(TComponent* sender, std::string& str)>;
// Key events: a handler may clear the key code or change the character.
using TTermKeyEvent = std::function<void(TComponent* sender, int& key, int modifiers)>;
using TTermKeyPressEvent = std::function<void(TComponent* sender, char& key)>;
// Where the bytes meant for the peer go when the terminal is given a sink instead of a port.
using TTermSendSink = std::function<void(const std::string& text)>;

} // namespace cport
