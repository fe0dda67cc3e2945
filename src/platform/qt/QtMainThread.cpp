#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>

#include "platform/MainThread.h"
#include "platform/qt/QtPlatform.h"

namespace cport {

namespace {
// One wake-up in flight is enough: serving the queue takes everything queued so far.
std::atomic<bool> wakePending{false};
} // namespace

void InstallQtMainThread() {
    SetMainThreadWakeup([] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || wakePending.exchange(true)) return;
        QMetaObject::invokeMethod(
            app,
            [] {
                wakePending = false;
                CheckSynchronize();
            },
            Qt::QueuedConnection);
    });
    // Work queued before the hook was installed must not wait for the next wake-up.
    wakePending = false;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
}

void InstallQtPlatform() {
    InstallQtMainThread();
    InstallQtErrorDisplay();
}

} // namespace cport
