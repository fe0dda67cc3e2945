#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace cport {

namespace {

int NiceValue(TThreadPriority p) {
    switch (p) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
    }
    return 0;
}

} // namespace

void SetCurrentThreadPriority(TThreadPriority priority) {
    // On Linux a nice value set for the thread id applies to that thread alone.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValue(priority));
}

} // namespace cport
