#include "station/StationSlotDialogue.h"

std::unique_ptr<TExchange> TStationSlot::MakeDialogue(std::unique_ptr<TAddressSource> source) {
    dialogueHost_ = std::make_unique<DialogueHost>(*this);
    auto dialogue = std::make_unique<TDialogueExchange>(*dialogueHost_, std::move(source), *setup_.dialogue);
    for (const auto& [step, ms] : setup_.stepTimeouts)
        dialogue->SetStepTimeout(step, ms);
    dialogue_ = dialogue.get();
    return dialogue;
}

// The dialogue recorded its own check with the source already: the front end and the label
// follow. Without one of its own, the slot's check starts once the board is left alone.
void TStationSlot::DialogueEnded(const TDialogueResult& result) {
    // An outcome that is not on record stops programming, as after the designed exchange.
    if (!result.result.recorded) return;
    if (!result.check) {
        if (result.end == TDialogueEnd::Sent) BeginCheck(result.address, result.result);
        return;
    }
    TSlotEvent e{};
    e.kind = TSlotEventKind::Checked;
    e.check = *result.check;
    e.address = result.check->address;
    e.device = result.check->device;
    Emit(e);
    if (result.check->outcome == TCheckOutcome::Verified) Label(result.check->address, result.check->device);
}
