#pragma once
// The slot as a dialogue's host: the console's bytes, the step timer, the record's own
// burnt addresses, and the dialogue's check turned into the slot's check and label.
// Private to the slot (StationSlot.cpp, StationSlotDialogue.cpp).
#include <exception>

#include "station/DialogueExchange.h"
#include "station/ProductionRecord.h"
#include "station/StationSlot.h"
#include "station/UnknownOutcome.h"

class TStationSlot::DialogueHost : public TDialogueHost {
public:
    explicit DialogueHost(TStationSlot& slot) : s_(slot) {}

    // Each send is the dialogue's own text: none of it is an "R" to keep from the check.
    int SendConfig(const std::string& data) override { return s_.Transmit(data); }
    void StartStepTimer(int ms) override { s_.fe_.StartTimer(TSlotTimer::NoAnswer, ms); }
    void StopTimer() override { s_.StopTimer(); }
    void Log(const std::string& line) override { s_.Log(line); }
    void ShowAddress(const std::string& text) override { s_.ShowAddress(text); }
    void ShowError(const std::string& message) override { s_.ShowError(message); }
    TExchangePlace Place() override { return s_.Place(); }
    std::string SentNote() override { return s_.SentNote(); }
    void ConfigSent(const std::string& address) override { s_.ConfigSent(address); }
    void PurgeInput() override { s_.PurgeInput(); }
    void Ended(const std::string& address, const TExchangeResult& result) override {
        s_.EndExchange(address, result, &s_.dialogue_->Current());
    }
    bool OwnBurnt(const std::string& digits) override {
        try {
            return BurntWithOutcomeUnknown(s_.setup_.place.folder + TProductionRecord::kFileName,
                                           s_.StationName(), digits);
        } catch (const std::exception&) {
            // Unreadable: not known as this station's, so already-set, and nothing is burnt.
            return false;
        }
    }
    // The device's own identity (the check's pattern), not the port adapter's.
    std::string Identity() override { return s_.check_.Seen(); }
    std::string Slot() override { return s_.DevicePath(); }
    void DialogueEnded(const TDialogueResult& result) override { s_.DialogueEnded(result); }

private:
    TStationSlot& s_;
};
