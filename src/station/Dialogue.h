#pragma once
// A dialogue: the steps a station takes with a board whose console takes commands (a
// bootloader), in place of the designed "S"/"R" exchange. Read from a small text file, or
// built in (`designed`, `u-boot`). Pure data and its parser; TDialogueExchange runs it.
//
// The file, one statement a line; blank lines and lines starting with '#' are ignored:
//
//   abort TEXT                 sent when the dialogue fails after it sent anything, to
//                              leave the board's command line empty (before the first step)
//   no-echo                    the board does not echo what it is typed (before the first step)
//   step NAME                  starts a step; NAME is what a failure reports (step=NAME)
//   send TEXT                  sends TEXT as it is
//   line TEXT                  sends TEXT and a CR (a console's Enter; CR LF would be two)
//   expect PATTERN [TIMEOUT]   waits for a line matching PATTERN (default 5s)
//   fail PATTERN               while the step waits: a matching line fails it
//   already-set PATTERN        while the step waits: the board holds an address already
//                              (capture 1); only before the address is sent
//   verify PATTERN             while the step waits: capture 1 is the address the board
//                              holds; only after the step marked `stored`
//   when PATTERN send TEXT     while the step waits: sends TEXT each time a line matches
//   stored                     once this step has passed, the address is in the board
//
// TEXT is in double quotes with the escapes \r \n \t \e \\ \" \xHH and the placeholders
// {mac} (AA:BB:CC:DD:EE:FF), {mac-lower} (aa:bb:cc:dd:ee:ff), {mac-plain} (AABBCCDDEEFF),
// {mac-dash} (AA-BB-CC-DD-EE-FF), {identity}, {slot} and {data} (the whole configuration
// data); "{{" is a "{". An address placeholder with "#K" ({mac#2}, {mac-lower#3}, K from 2 to
// 8) is the K-th address of a board that takes several (the first + K - 1); a dialogue naming
// more than the board takes sends nothing. PATTERN is an ECMAScript regular expression in double quotes ("\""
// in it is a quote), searched in each line the board prints (its echo of what was sent skipped) and in the
// line it has begun but not ended (a prompt). TIMEOUT is a number with "ms" or "s". What a board prints after
// a send counts from the echo of its text on (see TDialogueConsole) unless `no-echo` says it echoes nothing.
// A dialogue must send the address; the steps up to `stored` (or the last one) program it.
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

// A dialogue that cannot be used: "FILE:LINE: what is wrong" (no line for a whole-file fault).
class EDialogue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TDialoguePattern {
    std::string text; // as written
    std::regex regex;
    int line = 0; // in the file
};

struct TDialogueAction {
    enum class Kind { Send, Expect };
    Kind kind = Kind::Send;
    std::string text;         // Send: unexpanded, placeholders and all
    TDialoguePattern pattern; // Expect
    int timeoutMs = 0;        // Expect
    int line = 0;
};

struct TDialogueWatch {
    enum class Kind { Fail, AlreadySet, Verify, When };
    Kind kind = Kind::Fail;
    TDialoguePattern pattern;
    std::string reply; // When: unexpanded
};

struct TDialogueStep {
    std::string name;
    std::vector<TDialogueAction> actions;
    std::vector<TDialogueWatch> watches;
    bool stores = false;
    bool sendsAddress = false; // a send of it has an address placeholder or {data}
    int line = 0;
};

struct TDialogue {
    std::string name;      // the built-in's name, or the file's path
    bool designed = false; // the designed exchange: run by TMacExchange, as designed
    std::string abort;     // unexpanded
    bool echo = true;      // what the board prints before the echo of a statement's text is dropped
    std::vector<TDialogueStep> steps;
    size_t storing = 0; // index of the step after which the address is in the board
    int addresses = 1;  // the addresses of a board its sends name: the highest K of {mac#K}
};

// What the placeholders stand for.
struct TDialogueValues {
    std::string address; // twelve upper-case digits
    std::string identity;
    std::string slot;
    std::string data;
};

// Reads a dialogue's text; `file` names it in errors. Raises EDialogue.
TDialogue ParseDialogue(const std::string& text, const std::string& file);
// A built-in by name ("designed", "u-boot"), else the file at that path. Raises EDialogue.
TDialogue LoadDialogue(const std::string& nameOrFile);
// The text of a built-in, empty for another name.
std::string BuiltInDialogue(const std::string& name);
// A send's text with its placeholders filled in (the text was checked by the parser).
std::string ExpandDialogueText(const std::string& text, const TDialogueValues& values);
// The address in a placeholder's form: "mac", "mac-lower", "mac-plain", "mac-dash".
std::string AddressForm(const std::string& digits, const std::string& form);
