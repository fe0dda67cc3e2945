#pragma once
// A device's console as lines a person reads: received blocks are cut at line feeds, and
// each line loses its escape sequences and carriage returns. What the console trigger, the
// verification and the identity search look at.
//
// A line is bounded (kMaxLine bytes as received; the rest of a longer line is dropped),
// since a regular expression engine that recurses per character could overflow its stack
// on an endless line.
#include <cstddef>
#include <functional>
#include <string>

// The line without escape sequences (CSI up to its final byte, other escapes as two bytes)
// and without carriage returns.
std::string PlainLine(const std::string& raw);

class TConsoleLines {
public:
    static constexpr size_t kMaxLine = 4096;

    // Calls `line` with each line that the bytes complete, in order, plain.
    void Feed(const std::string& bytes, const std::function<void(const std::string& line)>& line);
    // Drops a line begun but not ended.
    void Clear() { partial_.clear(); }

private:
    std::string partial_;
};
