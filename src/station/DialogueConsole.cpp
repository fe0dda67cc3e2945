#include "station/DialogueConsole.h"

void TDialogueConsole::Sent(const std::string& text) {
    lines_.clear();
    open_.clear();
    echo_.clear();
    matched_ = 0;
    Typed(text);
}

void TDialogueConsole::Typed(const std::string& text) {
    std::string echo;
    for (char c : text)
        if (c == '\r' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) echo += c;
    // A CR alone is no sign of anything: every line of the board's ends with one.
    if (!echoOn_ || echo.find_first_not_of('\r') == std::string::npos) return;
    echo_ = echo;
    matched_ = 0;
}

void TDialogueConsole::Clear() {
    lines_.clear();
    open_.clear();
    echo_.clear();
    matched_ = 0;
    skipLf_ = false;
    escape_ = 0;
}

void TDialogueConsole::Feed(const std::string& bytes) {
    for (char c : bytes) {
        if (skipLf_) {
            skipLf_ = false;
            if (c == '\n') continue;
        }
        if (!echo_.empty()) {
            // Before the echo ends, nothing counts; a false start of it begins the search anew.
            if (c != echo_[matched_])
                matched_ = c == echo_[0] ? 1 : 0;
            else
                ++matched_;
            if (matched_ == echo_.size()) {
                skipLf_ = echo_.back() == '\r';
                echo_.clear();
                matched_ = 0;
                open_.clear();
                escape_ = 0;
            }
            continue;
        }
        Put(c);
    }
}

void TDialogueConsole::Put(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (escape_ == 1) {
        escape_ = c == '[' ? 2 : 0;
        return;
    }
    if (escape_ == 2) {
        if (u >= 0x40 && u <= 0x7e) escape_ = 0;
        return;
    }
    switch (c) {
    case '\x1b': escape_ = 1; return;
    case '\r':
        End();
        skipLf_ = true;
        return;
    case '\n': End(); return;
    case '\b':
        if (!open_.empty()) open_.pop_back();
        return;
    default:
        if (u < 0x20 && c != '\t') return;
        if (open_.size() < kMaxLine) open_ += c;
    }
}

void TDialogueConsole::End() {
    if (!open_.empty()) {
        if (lines_.size() >= kMaxLines) lines_.pop_front();
        lines_.push_back(open_);
    }
    open_.clear();
}

bool TDialogueConsole::Take(std::string& line) {
    if (lines_.empty()) return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
}
