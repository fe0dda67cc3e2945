#pragma once
// SIGTERM, SIGINT and SIGHUP handed over to Qt's event loop: the handler only writes the
// signal's number into a pipe (all it may safely do), and a socket notifier on the UI thread
// reads it and calls `stop`, where any code may run. One instance at a time; the handlers
// it replaced come back when it is destroyed.
#include <QObject>
#include <functional>
#include <vector>

class QSocketNotifier;

class TStopSignals : public QObject {
public:
    static const std::vector<int>& Handled(); // SIGTERM, SIGINT, SIGHUP

    explicit TStopSignals(std::function<void(int signal)> stop, QObject* parent = nullptr);
    ~TStopSignals() override;
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    void Read();

    std::function<void(int)> stop_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};
