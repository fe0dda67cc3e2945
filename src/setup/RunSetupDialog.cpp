// The port's setup dialog lives with the Qt side; the engine only declares it.
#include <memory>

#include "controls/ComComboBox.h"
#include "port/ComPort.h"
#include "setup/ComSetupFrm.h"

namespace cport {

void TCustomComPort::RunSetupDialog() {
    auto form = std::make_unique<TComSetupFrm>();
    TComComboBox* combos[] = {form->Combo1, form->Combo2, form->Combo3,
                              form->Combo4, form->Combo5, form->Combo6};
    for (TComComboBox* combo : combos)
        combo->SetComPort(this);
    if (form->exec() != mrOk) return;
    BeginChanges();
    try {
        for (TComComboBox* combo : combos)
            combo->ApplyToPort();
    } catch (...) {
        EndChanges();
        throw;
    }
    EndChanges();
}

} // namespace cport
