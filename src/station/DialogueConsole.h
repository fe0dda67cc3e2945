#pragma once
// A command console as a dialogue reads it: what the board prints, cut into lines, with the
// echo of what the station typed skipped. A line ends at CR, LF or CR LF; escape sequences
// are dropped and a backspace takes back the character before it (a countdown redraws in
// place). The line the board has begun but not ended (a prompt) is kept apart.
//
// Echo: a board that echoes what it is typed prints the echo of a command before its answer,
// and may print other things first (the answer to an earlier key, a second prompt). So
// after Sent(text), everything up to and including the echo of text's printable characters
// (a CR as CR LF) is dropped, and only what follows counts. Without printable characters, or
// with the echo off, everything counts. Control characters are not expected back. One
// thread; bounded (kMaxLine per line, kMaxLines kept).
#include <cstddef>
#include <deque>
#include <string>

class TDialogueConsole {
public:
    static constexpr size_t kMaxLine = 4096;
    static constexpr size_t kMaxLines = 256;

    // What the station types next: earlier lines are of no interest to what follows.
    void Sent(const std::string& text);
    // A key typed in answer to what the board shows: the lines stay.
    void Typed(const std::string& text);
    // For a board that does not echo.
    void SetEcho(bool on) { echoOn_ = on; }
    void Feed(const std::string& bytes);

    // The oldest ended line not yet taken; false when none.
    bool Take(std::string& line);
    // The line begun, as it reads now.
    const std::string& Open() const { return open_; }
    // The line begun has been answered: what the board adds to it counts as a new line.
    void DropOpen() { open_.clear(); }
    void Clear();

private:
    void Put(char c);
    void End();

    std::deque<std::string> lines_;
    std::string open_;
    std::string echo_;   // awaited; empty once seen
    size_t matched_ = 0; // of echo_, so far
    bool echoOn_ = true;
    bool skipLf_ = false; // a CR ended the last line or echo: an LF right after belongs to it
    int escape_ = 0;      // 0 none, 1 after ESC, 2 inside CSI
};
