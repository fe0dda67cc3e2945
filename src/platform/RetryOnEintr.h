#pragma once
// A system call that a signal interrupted before it did anything is simply made again; any
// other result, failures included, is the caller's.
#include <cerrno>

namespace cport {

template <typename Call> auto RetryOnEintr(Call&& call) {
    for (;;) {
        auto rc = call();
        if (!(rc < 0 && errno == EINTR)) return rc;
    }
}

} // namespace cport
