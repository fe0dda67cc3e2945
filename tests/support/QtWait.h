#pragma once
// Waits for a condition while the Qt event loop runs, so that in-process windows, timers
// and the port's thread hand-over keep working. Returns whether it came true in time.
#include <functional>

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
