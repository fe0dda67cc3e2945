/*
 * Loads and stores the label options in the program's settings. Both directions walk the
 * name=value strings LabelSettings gives for a layout, and ValueName turns each into the same
 * registry value name, so what one stores the other finds. The "Label" value decides: when it is
 * missing or empty, nothing else is read.
 */
#include "label/LabelSettings.h"

#include "platform/RegistryAccessor.h"
#include "port/ProgramSettings.h"

namespace {

std::string ValueName(const std::string& setting) {
    return "Label " + setting.substr(0, setting.find('='));
}

} // namespace

std::optional<TLabelOptions> LoadLabelSettings() {
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    if (!registry.ValueExists("Label") || registry.ReadString("Label").empty()) return std::nullopt;
    TLabelOptions options;
    SetLabelTarget(options, registry.ReadString("Label"));
    if (registry.ValueExists("LabelTimeout")) options.timeoutMs = registry.ReadInteger("LabelTimeout");
    for (const std::string& setting : LabelSettings(TLabelLayout{})) {
        const std::string name = ValueName(setting);
        // "Label " is six characters, so "Label dpi" gives back "dpi"; a setting with no stored
        // value keeps its default.
        if (registry.ValueExists(name))
            SetLabelSetting(options.layout, name.substr(6) + "=" + registry.ReadString(name));
    }
    return options;
}

void StoreLabelSettings(const std::optional<TLabelOptions>& options) {
    cport::TRegistry registry;
    cport::OpenProgramSettings(registry);
    registry.WriteString("Label", options ? LabelTargetText(*options) : std::string());
    // Without options the defaults are written, so no earlier setting lingers behind the empty
    // "Label".
    const TLabelOptions stored = options.value_or(TLabelOptions{});
    registry.WriteInteger("LabelTimeout", stored.timeoutMs);
    for (const std::string& setting : LabelSettings(stored.layout))
        registry.WriteString(ValueName(setting), setting.substr(setting.find('=') + 1));
}
