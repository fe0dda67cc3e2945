#pragma once
// The headless station behind mac-station: the window's port engine, packet detector and
// exchange, driven by triggers instead of a button, in one event loop on the port's
// events, standard input, the no-answer timer and SIGINT/SIGTERM (StationLoop.h: poll on
// file descriptors, or Windows's waits on handles; nothing sleeps or polls on a clock).
//
// The caller blocks SIGINT and SIGTERM in every thread before the station starts (see
// BlockStopSignals), so that they arrive as events of the loop; a send in progress is ended
// by them at once (a stalled device may hold it for hours) and recorded as short.
#include <cstdio>
#include <memory>
#include <string>

#include "label/LabelOutput.h"
#include "station/StationOptions.h"

enum TStationExit { kExitSent = 0, kExitFailed = 1, kExitBadInput = 2, kExitUsedUp = 3 };

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts later.
void BlockStopSignals();

struct TStationSetup {
    TStationOptions options;
    std::string programFolder; // where mac.txt is by default
    int input = 0;             // standard input (trigger enter)
    std::FILE* out = stdout;   // the JSON lines
    std::FILE* err = stderr;   // progress and errors
    bool record = true;        // off only to measure what the record costs
    // Where the labels of options.label go (made by the front end, which may paint with Qt).
    std::shared_ptr<const TLabelOutput> labels;
};

class THeadlessStation {
public:
    explicit THeadlessStation(TStationSetup setup);
    ~THeadlessStation();
    THeadlessStation(const THeadlessStation&) = delete;
    THeadlessStation& operator=(const THeadlessStation&) = delete;

    // Opens the MAC file and the port, runs until the triggers are done, releases the MAC
    // file and its record, closes the port once the last device's data has left the line
    // (the port's close purges what is still queued), and returns the exit status. Data
    // that does not leave in a few seconds is waited for until it has, or until SIGINT or
    // SIGTERM says to give it up.
    int Run();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
