#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <atomic>

#include "platform/MainThread.h"
#include "platform/qt/QtPlatform.h"

namespace cport {

namespace {

// One wake-up in flight is enough: serving the queue takes everything queued so far.
std::atomic<bool> wakePending{false};

const QEvent::Type kServeQueue = static_cast<QEvent::Type>(QEvent::registerEventType());

// Serves the main-thread queue when its event arrives. The event is posted with high
// priority, so a hand-over of the event thread runs ahead of paints and timers already
// waiting: the worker that waits for it goes on as soon as the loop wakes.
class QueueServer : public QObject {
public:
    explicit QueueServer(QObject* parent) : QObject(parent) {}
    bool event(QEvent* e) override {
        if (e->type() != kServeQueue) return QObject::event(e);
        wakePending = false;
        // What is queued meanwhile posts the next wake-up: eight ports flooding the queue
        // would otherwise hold the loop here for good.
        ServeQueued();
        return true;
    }
};

// Made on the GUI thread by InstallQtMainThread, a child of the application.
QPointer<QueueServer> server;

void PostServe() {
    if (QueueServer* s = server)
        QCoreApplication::postEvent(s, new QEvent(kServeQueue), Qt::HighEventPriority);
}

} // namespace

void InstallQtMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (!server) server = new QueueServer(app);
    SetMainThreadWakeup([] {
        if (!QCoreApplication::instance() || wakePending.exchange(true)) return;
        PostServe();
    });
    // Work queued before the hook was installed must not wait for the next wake-up.
    wakePending = true;
    PostServe();
}

void InstallQtPlatform() {
    InstallQtMainThread();
    InstallQtErrorDisplay();
}

} // namespace cport
