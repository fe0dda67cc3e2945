/*
 * Checks before any label is made that a file output has a usable folder, raising ELabel with the
 * first problem found; printer outputs pass unasked.
 */
#include "label/LabelOutputCheck.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "label/ELabel.h"

namespace {

void CheckFolder(const std::string& folder, const std::string& target) {
    struct stat st {};
    if (folder.empty()) throw ELabel("the label output " + target + " names no folder");
    // stat follows symbolic links, so a link to a folder passes as a folder.
    if (::stat(folder.c_str(), &st) != 0)
        throw ELabel("the label folder " + folder + " " +
                     (errno == ENOENT ? "does not exist; make it (mkdir -p " + folder + ") or name another"
                                      : std::string("cannot be reached: ") + std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) throw ELabel("the label folder " + folder + " is not a folder");
    // Creating a file in a folder takes both write and search permission, hence the two flags.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw ELabel("the label folder " + folder +
                     " cannot be written by this user: " + std::strerror(errno));
}

} // namespace

void CheckLabelOutput(const TLabelOptions& options) {
    const std::string target = LabelTargetText(options);
    switch (options.kind) {
    case TLabelKind::Png:
    case TLabelKind::Pdf: CheckFolder(options.target, target); break;
    case TLabelKind::Zpl:
    case TLabelKind::Cups: break;
    }
}
