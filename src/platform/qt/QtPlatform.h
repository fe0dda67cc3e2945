#pragma once
// Glue between the engine's platform layer and Qt. Call InstallQtPlatform once, on the
// GUI thread, after the QApplication exists.
namespace cport {

// Work queued for the main thread wakes the Qt event loop, which then serves the queue.
void InstallQtMainThread();
// The default error display becomes a modal message box with the exception's message.
void InstallQtErrorDisplay();
// Both of the above.
void InstallQtPlatform();

} // namespace cport
