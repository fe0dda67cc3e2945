#pragma once
// The session's runtime folder (XDG_RUNTIME_DIR) for a program started without a session
// (a service, a cron job, a shell over ssh): Qt asks for it while it starts and warns on
// standard error when it is unset, at every run.
#include <string>

namespace cport {

// When XDG_RUNTIME_DIR is unset, sets it to a folder of this user's own, made with mode 0700
// under $TMPDIR (or /tmp), and returns it. A value already set is left alone, as is a folder
// of that name that is not a real folder, not this user's or open to others: then nothing is
// set, and Qt's own warning about it still tells. Returns "" when nothing was set.
std::string ProvideRuntimeDir(const std::string& program);

} // namespace cport
