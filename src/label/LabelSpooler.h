#pragma once
// Prints labels one after another on a worker thread, so that a printer never holds up the
// line: Submit returns at once, and each label's result comes back on the main thread
// (through the main-thread call queue) in the order submitted. A label that takes longer
// than its time is reported failed when the time is up; the printing goes on with the next
// label on a fresh worker, and the late one is left to end by itself (it may still come out).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "label/LabelContent.h"
#include "label/LabelOutput.h"

struct TLabelResult {
    TLabelContent content;
    bool printed = false;
    std::string where; // when printed
    std::string error; // when not
};

class TLabelSpooler {
public:
    using Report = std::function<void(const TLabelResult&)>;

    // Main thread. `report` runs on the main thread once per label, never after the
    // spooler is gone.
    TLabelSpooler(std::shared_ptr<const TLabelOutput> output, int timeoutMs, Report report);
    // Waits up to one label's time for a label being printed, then leaves it behind.
    ~TLabelSpooler();
    TLabelSpooler(const TLabelSpooler&) = delete;
    TLabelSpooler& operator=(const TLabelSpooler&) = delete;

    void Submit(TLabelContent content);
    // Labels submitted whose result has not been reported yet.
    size_t Pending() const { return pending_; }
    // Serves the main-thread queue until every label has reported; bounded by the labels'
    // times.
    void Drain();
    const TLabelOutput& Output() const;

private:
    struct Shared;
    static void Work(std::shared_ptr<Shared> shared, uint64_t generation);
    void Watch();

    std::shared_ptr<Shared> shared_;
    size_t pending_ = 0;
    int timeoutMs_;
    std::thread* watchdog_ = nullptr;
};
