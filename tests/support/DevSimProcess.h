#pragma once
// The simulated device (tools/devsim) as a child process: its device path and the lines
// it reports, read while the Qt event loop keeps running.
#include <QProcess>
#include <QStringList>
#include <string>
#include <vector>

class DevSimProcess {
public:
    // Starts devsim with the given options and waits for its device path. Stops it when destroyed; a
    // devsim that crashed or reported a fault (a sanitizer's exit status) fails the running test.
    DevSimProcess(const std::string& program, const QStringList& options);
    ~DevSimProcess();

    const std::string& Path() const { return path_; }
    // The reported lines after the path, in order.
    const std::vector<std::string>& Lines();
    // Waits for the n-th (from 1) line that begins with `prefix`; returns it, or "" on timeout.
    std::string WaitFor(const std::string& prefix, int nth = 1, int timeoutMs = 10000);
    int Count(const std::string& prefix);
    // The addresses it received, in order, as it reports them.
    std::vector<std::string> Addresses();
    // The line devsim reports for configuration data it received.
    static std::string ConfigLine(const std::string& data);
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    qint64 Pid() const { return process_.processId(); }

private:
    void ReadLines();

    QProcess process_;
    std::string path_;
    std::vector<std::string> lines_;
};
