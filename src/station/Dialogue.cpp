#include "station/Dialogue.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

#include "station/MacFile.h"
#include "station/Verifier.h"

namespace {

// The designed exchange, written as a dialogue. It documents what TMacExchange does; the
// station runs TMacExchange itself for it, so its texts and behaviour stay as designed.
const char* const kDesigned =
    R"DLG(# The designed exchange: "S" out, the exact answer "R" in, then the configuration data.
step answer
send "S"
expect "^R$" 3s
step config
send "{data}"
stored
)DLG";

// U-Boot's console. Ctrl-C empties its command line (and stops an autoboot countdown); the CR
// after it is an empty line, which after a Ctrl-C repeats nothing. The board may still be
// booting when the port opens. A read-back before the reset proves nothing: a failed save
// still reads back right from the running environment.
const char* const kUBoot =
    R"DLG(# U-Boot: stop autoboot, refuse an address already set, set, save, reset, read back.
abort "\x03"
step prompt
send "\x03\r"
when "Hit any key to stop autoboot" send "\x03"
expect "^=> $" 10s
step printenv
line "printenv ethaddr"
already-set "^ethaddr=(\S+)"
expect "^=> $"
step setenv
line "setenv ethaddr {mac-lower}"
fail "^## Error.*"
expect "^=> $"
step saveenv
line "saveenv"
fail "Failed|FAILED|not possible"
expect "OK$" 30s
expect "^=> $"
stored
step reset
line "reset"
when "Hit any key to stop autoboot" send "\x03"
expect "^=> $" 20s
step verify
line "printenv ethaddr"
verify "^ethaddr=(\S+)"
expect "^=> $"
)DLG";

const char* const kPlaceholders[] = {"mac", "mac-lower", "mac-plain", "mac-dash", "identity", "slot", "data"};

bool IsAddressPlaceholder(const std::string& name) {
    return name.rfind("mac", 0) == 0 || name == "data";
}

class Parser {
public:
    Parser(const std::string& text, const std::string& file) : text_(text), file_(file) {}

    TDialogue Parse() {
        TDialogue d;
        d.name = file_;
        std::istringstream in(text_);
        std::string raw;
        bool storedSeen = false;
        bool addressSent = false;
        while (std::getline(in, raw)) {
            ++line_;
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            rest_ = raw;
            pos_ = 0;
            Blanks();
            if (pos_ >= rest_.size() || rest_[pos_] == '#') continue;
            const std::string keyword = Word();
            TDialogueStep* step = d.steps.empty() ? nullptr : &d.steps.back();
            auto needStep = [&] {
                if (!step) Fail("\"" + keyword + "\" before the first step");
            };
            if (keyword == "abort") {
                if (step) Fail("\"abort\" belongs before the first step");
                d.abort = Text();
            } else if (keyword == "no-echo") {
                if (step) Fail("\"no-echo\" belongs before the first step");
                d.echo = false;
            } else if (keyword == "step") {
                TDialogueStep s;
                s.name = Word();
                s.line = line_;
                if (s.name.empty()) Fail("a step needs a name");
                for (char c : s.name)
                    if (!std::isalnum((unsigned char)c) && c != '-' && c != '_')
                        Fail("a step's name is letters, digits, '-' and '_': \"" + s.name + "\"");
                for (const TDialogueStep& other : d.steps)
                    if (other.name == s.name) Fail("a second step \"" + s.name + "\"");
                if (step && step->actions.empty())
                    Fail("step \"" + step->name + "\" does nothing", step->line);
                d.steps.push_back(std::move(s));
            } else if (keyword == "send" || keyword == "line") {
                needStep();
                TDialogueAction a;
                a.kind = TDialogueAction::Kind::Send;
                a.line = line_;
                a.text = Text();
                if (keyword == "line") a.text += '\r';
                if (a.text.empty()) Fail("nothing to send");
                if (SendsAddress(a.text)) step->sendsAddress = addressSent = true;
                step->actions.push_back(std::move(a));
            } else if (keyword == "expect") {
                needStep();
                TDialogueAction a;
                a.kind = TDialogueAction::Kind::Expect;
                a.line = line_;
                a.pattern = Pattern(0);
                a.timeoutMs = 5000;
                Blanks();
                if (pos_ < rest_.size()) a.timeoutMs = Timeout();
                step->actions.push_back(std::move(a));
            } else if (keyword == "fail" || keyword == "already-set" || keyword == "verify") {
                needStep();
                TDialogueWatch w;
                w.kind = keyword == "fail"          ? TDialogueWatch::Kind::Fail
                         : keyword == "already-set" ? TDialogueWatch::Kind::AlreadySet
                                                    : TDialogueWatch::Kind::Verify;
                if (w.kind == TDialogueWatch::Kind::AlreadySet && (addressSent || storedSeen))
                    Fail("\"already-set\" only before the address is sent");
                if (w.kind == TDialogueWatch::Kind::Verify && !storedSeen)
                    Fail("\"verify\" only in a step after the one marked \"stored\" (a read-back before "
                         "the address is stored proves nothing)");
                w.pattern = Pattern(w.kind == TDialogueWatch::Kind::Fail ? 0 : 1);
                step->watches.push_back(std::move(w));
            } else if (keyword == "when") {
                needStep();
                TDialogueWatch w;
                w.kind = TDialogueWatch::Kind::When;
                w.pattern = Pattern(0);
                if (Word() != "send") Fail("\"when PATTERN send TEXT\"");
                w.reply = Text();
                if (SendsAddress(w.reply)) Fail("a reply of \"when\" cannot send the address");
                step->watches.push_back(std::move(w));
            } else if (keyword == "stored") {
                needStep();
                if (storedSeen) Fail("a second \"stored\"");
                if (!addressSent) Fail("\"stored\" before any step sends the address");
                storedSeen = true;
                step->stores = true;
                d.storing = d.steps.size() - 1;
            } else {
                Fail(
                    "unknown statement \"" + keyword +
                    "\" (abort, no-echo, step, send, line, expect, fail, already-set, verify, when, stored)");
            }
            Blanks();
            if (pos_ < rest_.size()) Fail("unexpected \"" + rest_.substr(pos_) + "\"");
        }
        line_ = 0;
        if (d.steps.empty()) Fail("no steps");
        if (d.steps.back().actions.empty())
            Fail("step \"" + d.steps.back().name + "\" does nothing", d.steps.back().line);
        if (!addressSent)
            Fail("no step sends the address ({mac}, {mac-lower}, {mac-plain}, {mac-dash} or {data})");
        if (!storedSeen) d.storing = d.steps.size() - 1;
        for (size_t i = 0; i < d.steps.size(); ++i)
            if (d.steps[i].sendsAddress && i > d.storing)
                Fail("step \"" + d.steps[i].name + "\" sends the address after the one marked \"stored\"",
                     d.steps[i].line);
        d.addresses = board_;
        return d;
    }

private:
    [[noreturn]] void Fail(const std::string& what, int line = -1) const {
        if (line < 0) line = line_;
        throw EDialogue(file_ + (line > 0 ? ":" + std::to_string(line) : "") + ": " + what);
    }

    void Blanks() {
        while (pos_ < rest_.size() && (rest_[pos_] == ' ' || rest_[pos_] == '\t'))
            ++pos_;
    }

    std::string Word() {
        Blanks();
        const size_t start = pos_;
        while (pos_ < rest_.size() && rest_[pos_] != ' ' && rest_[pos_] != '\t' && rest_[pos_] != '"')
            ++pos_;
        return rest_.substr(start, pos_ - start);
    }

    // The raw contents of a double-quoted string, \" kept as it is.
    std::string Quoted() {
        Blanks();
        if (pos_ >= rest_.size() || rest_[pos_] != '"') Fail("a text in double quotes expected");
        ++pos_;
        std::string raw;
        while (pos_ < rest_.size() && rest_[pos_] != '"') {
            if (rest_[pos_] == '\\' && pos_ + 1 < rest_.size()) raw += rest_[pos_++];
            raw += rest_[pos_++];
        }
        if (pos_ >= rest_.size()) Fail("the text's closing double quote is missing");
        ++pos_;
        return raw;
    }

    std::string Text() {
        const std::string raw = Quoted();
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '{') {
                if (i + 1 < raw.size() && raw[i + 1] == '{') {
                    out += "{{";
                    ++i;
                    continue;
                }
                const size_t close = raw.find('}', i);
                if (close == std::string::npos) Fail("a \"{\" without \"}\" (write \"{{\" for a brace)");
                const std::string name = raw.substr(i + 1, close - i - 1);
                const size_t hash = name.find('#');
                const std::string base = name.substr(0, hash);
                bool known = false;
                for (const char* p : kPlaceholders)
                    known = known || base == p;
                if (!known)
                    Fail("unknown placeholder {" + name +
                         "} (mac, mac-lower, mac-plain, mac-dash, identity, slot, data)");
                if (hash != std::string::npos) {
                    const std::string k = name.substr(hash + 1);
                    if (base.rfind("mac", 0) != 0 || k.size() != 1 || k[0] < '2' || k[0] > '8')
                        Fail("{" + name + "}: only an address takes \"#K\", the K-th of its board, 2 to 8");
                    board_ = std::max(board_, k[0] - '0');
                }
                out += raw.substr(i, close - i + 1);
                i = close;
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++i >= raw.size()) Fail("a \"\\\" at the end of the text");
            switch (raw[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'e': out += '\x1b'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'x': {
                if (i + 2 >= raw.size() || !std::isxdigit((unsigned char)raw[i + 1]) ||
                    !std::isxdigit((unsigned char)raw[i + 2]))
                    Fail("\\x needs two hexadecimal digits");
                out += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            }
            default: Fail(std::string("unknown escape \\") + raw[i]);
            }
        }
        return out;
    }

    TDialoguePattern Pattern(int groups) {
        TDialoguePattern p;
        p.text = Quoted();
        p.line = line_;
        if (p.text.empty()) Fail("an empty pattern matches everything");
        try {
            if (groups == 1)
                p.regex = CompileConsolePattern("the pattern", p.text);
            else
                p.regex = std::regex(p.text, std::regex::ECMAScript);
        } catch (const std::exception& e) {
            Fail(std::string("\"") + p.text + "\": " + e.what());
        }
        return p;
    }

    int Timeout() {
        const std::string word = Word();
        size_t digits = 0;
        while (digits < word.size() && std::isdigit((unsigned char)word[digits]))
            ++digits;
        const std::string unit = word.substr(digits);
        if (digits == 0 || digits > 7 || (unit != "ms" && unit != "s"))
            Fail("a time limit is a number with \"ms\" or \"s\", not \"" + word + "\"");
        const long n = std::stol(word.substr(0, digits));
        const long ms = unit == "s" ? n * 1000 : n;
        if (ms <= 0 || ms > 3600000) Fail("a time limit from 1 ms to an hour, not \"" + word + "\"");
        return int(ms);
    }

    static bool SendsAddress(const std::string& text) {
        for (size_t at = 0; (at = text.find('{', at)) != std::string::npos;) {
            if (at + 1 < text.size() && text[at + 1] == '{') {
                at += 2;
                continue;
            }
            const size_t close = text.find('}', at);
            if (IsAddressPlaceholder(text.substr(at + 1, close - at - 1))) return true;
            at = close;
        }
        return false;
    }

    const std::string& text_;
    const std::string& file_;
    int board_ = 1; // the highest K of a {mac#K}
    std::string rest_;
    size_t pos_ = 0;
    int line_ = 0;
};

} // namespace

TDialogue ParseDialogue(const std::string& text, const std::string& file) {
    return Parser(text, file).Parse();
}

std::string BuiltInDialogue(const std::string& name) {
    if (name == "designed") return kDesigned;
    if (name == "u-boot") return kUBoot;
    return "";
}

TDialogue LoadDialogue(const std::string& nameOrFile) {
    if (const std::string text = BuiltInDialogue(nameOrFile); !text.empty()) {
        TDialogue d = ParseDialogue(text, nameOrFile);
        d.designed = nameOrFile == "designed";
        return d;
    }
    std::ifstream in(nameOrFile, std::ios::binary);
    if (!in)
        throw EDialogue(nameOrFile + ": no such dialogue (built in: designed, u-boot) and no file to read");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw EDialogue(nameOrFile + ": cannot be read");
    return ParseDialogue(text.str(), nameOrFile);
}

std::string AddressForm(const std::string& digits, const std::string& form) {
    if (form == "mac-plain") return digits;
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 2 == 0) out += form == "mac-dash" ? '-' : ':';
        out += form == "mac-lower" ? char(std::tolower((unsigned char)digits[i])) : digits[i];
    }
    return out;
}

std::string ExpandDialogueText(const std::string& text, const TDialogueValues& values) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        const size_t close = text.find('}', i);
        const std::string name = text.substr(i + 1, close - i - 1);
        const size_t hash = name.find('#');
        std::optional<std::string> address = values.address;
        for (int k = hash == std::string::npos ? 1 : name[hash + 1] - '0'; k > 1 && address; --k)
            address = NextAddress(*address);
        // The parser and the press keep K within the board.
        out += name == "identity" ? values.identity
               : name == "slot"   ? values.slot
               : name == "data"   ? values.data
                                  : AddressForm(address ? *address : std::string(), name.substr(0, hash));
        i = close;
    }
    return out;
}
