/*
 * Translates between the KIND:TARGET text of a label output and the options that hold it, and
 * gathers the content of a label. A single name table serves both directions, so what
 * LabelTargetText writes for a non-empty target SetLabelTarget reads back.
 */
#include "label/LabelOptions.h"

#include <stdexcept>

namespace {

struct TKindName {
    TLabelKind kind;
    const char* name;
};
constexpr TKindName kKinds[] = {
    {TLabelKind::Png, "png"}, {TLabelKind::Pdf, "pdf"}, {TLabelKind::Cups, "cups"}, {TLabelKind::Zpl, "zpl"}};

} // namespace

void SetLabelTarget(TLabelOptions& options, const std::string& text) {
    // Only the first colon separates, so "zpl:HOST:9100" gives the kind "zpl" and the target
    // "HOST:9100".
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string target = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    for (const TKindName& k : kKinds) {
        if (kind != k.name) continue;
        // Catches both "png" and "png:", since a missing colon leaves the target empty as well.
        if (target.empty())
            throw std::invalid_argument("--label " + kind + ": needs a " +
                                        (k.kind == TLabelKind::Cups  ? "queue"
                                         : k.kind == TLabelKind::Zpl ? "printer (HOST[:PORT] or /PATH)"
                                                                     : "folder") +
                                        " after \"" + kind + ":\"");
        // Assigned only after the checks, so a refused text leaves the options as they were.
        options.kind = k.kind;
        options.target = target;
        return;
    }
    throw std::invalid_argument("--label: \"" + text +
                                "\" is not png:FOLDER, pdf:FOLDER, cups:QUEUE, zpl:HOST[:PORT] or zpl:/PATH");
}

std::string LabelTargetText(const TLabelOptions& options) {
    for (const TKindName& k : kKinds)
        if (k.kind == options.kind) return std::string(k.name) + ":" + options.target;
    return options.target;
}

TLabelContent LabelContentFor(const TLabelLayout& layout, const std::string& address,
                              const std::string& identity, const std::string& station) {
    // LabelDigits raises ELabel here for a bad address, before any content exists.
    return {LabelDigits(address), identity, station, LabelDate(std::time(nullptr), layout.dateFormat)};
}
