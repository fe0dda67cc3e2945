#pragma once
// Each exchange's console kept in a folder: the bytes as received in TIME_ADDRESS[_SERIAL].log
// and the same as plain lines (no escape sequences, no carriage returns) in the .txt beside
// it. TIME is the exchange's start in UTC (20270104T051000.123Z); the serial is reduced to
// [A-Za-z0-9._-]. Each file holds at most kCap bytes; what is cut is said at its end.
//
// A transcript that cannot be written (disk full, I/O error, the folder gone) gives one
// warning and is dropped; the line goes on. Nothing here throws: the record's detail says
// what became of it (DetailText). Used from one thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class TTranscript {
public:
    static constexpr size_t kCap = 1 << 20;
    using WarnFn = std::function<void(const std::string&)>;

    // Why a folder cannot take transcripts (missing, not a folder, not writable); none when
    // it can. For refusing it at start.
    static std::optional<std::string> FolderProblem(const std::string& folder);
    // A serial as a file name carries it.
    static std::string FileSerial(const std::string& serial);

    TTranscript(std::string folder, WarnFn warn);
    ~TTranscript();
    TTranscript(const TTranscript&) = delete;
    TTranscript& operator=(const TTranscript&) = delete;

    // Starts the transcript of an exchange begun at `startMs` (ms since the epoch) for the
    // address (twelve digits); one still open is ended first.
    void Begin(long long startMs, const std::string& address);
    // Console bytes as received; nothing without a transcript begun.
    void Feed(const std::string& bytes);
    // Ends it; the serial, when known by now, goes into its name. Returns the record's word
    // for it: "transcript=NAME.log", or "transcript=missing (why)"; empty when none was begun.
    std::string End(const std::string& serial = "");

private:
    struct TFile {
        int fd = -1;
        size_t kept = 0;    // bytes written before the cut
        size_t dropped = 0; // bytes cut
    };
    void Write(TFile& file, const char* data, size_t size, bool capped = true);
    void Fail(const std::string& why);
    void Close();

    std::string folder_;
    WarnFn warn_;
    bool open_ = false;
    bool created_ = false; // its files were made (and are removed when it fails)
    std::string base_;     // TIME_ADDRESS, the name without serial and extension
    std::string failure_;  // why the transcript is missing; empty while it is fine
    TFile log_, txt_;
    std::string partial_; // a plain line begun
};
