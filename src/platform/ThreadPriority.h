#pragma once
// The calling thread's priority as the OS has it; best effort (a refusal leaves it as it was).
#include "platform/Thread.h"

namespace cport {

void SetCurrentThreadPriority(TThreadPriority priority);

} // namespace cport
