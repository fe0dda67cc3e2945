/*
 * Gives the calling thread the Windows priority that matches a TThreadPriority value.
 */
#include <windows.h>

#include "platform/ThreadPriority.h"

namespace cport {

namespace {

int WindowsPriority(TThreadPriority p) {
    switch (p) {
    case tpIdle: return THREAD_PRIORITY_IDLE;
    case tpLowest: return THREAD_PRIORITY_LOWEST;
    case tpLower: return THREAD_PRIORITY_BELOW_NORMAL;
    case tpNormal: return THREAD_PRIORITY_NORMAL;
    case tpHigher: return THREAD_PRIORITY_ABOVE_NORMAL;
    case tpHighest: return THREAD_PRIORITY_HIGHEST;
    case tpTimeCritical: return THREAD_PRIORITY_TIME_CRITICAL;
    }
    // Reached only by a value outside the cases above, such as one cast from an integer; it counts
    // as normal.
    return THREAD_PRIORITY_NORMAL;
}

} // namespace

void SetCurrentThreadPriority(TThreadPriority priority) {
    ::SetThreadPriority(::GetCurrentThread(), WindowsPriority(priority));
}

} // namespace cport
