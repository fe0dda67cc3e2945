/*
 * Runs devsim as a child process and turns its standard output into a device path and a list of
 * lines. The output is pulled, not pushed: ReadLines moves whole lines out of QProcess whenever
 * Lines is called, and Count, WaitFor and Addresses search the list through it. The constructor
 * returns only once the path is known, and the destructor judges how the process ended.
 */
#include "support/DevSimProcess.h"

#include <gtest/gtest.h>
#include <stdexcept>

#include "support/QtWait.h"

DevSimProcess::DevSimProcess(const std::string& program, const QStringList& options) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QString::fromStdString(program), options);
    if (!process_.waitForStarted(10000)) throw std::runtime_error("devsim did not start: " + program);
    if (!WaitUntil([this] {
            ReadLines();
            return !path_.empty();
        }))
        throw std::runtime_error("devsim gave no device path");
}

// Asks with SIGTERM first and kills after 5 s. devsim must handle SIGTERM and exit by itself, as
// death by a signal counts as a crash below.
DevSimProcess::~DevSimProcess() {
    bool killed = false;
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            killed = true;
        }
        process_.waitForFinished(5000);
    }
    // A device that crashed, or whose sanitizer found a fault, fails the test that ran it: it ends with 0,
    // or 3 when told to vanish.
    const int code = process_.exitCode();
    if (killed || process_.exitStatus() != QProcess::NormalExit || (code != 0 && code != 3))
        ADD_FAILURE() << "devsim ended badly: " << (killed ? "killed after not stopping" : "")
                      << (process_.exitStatus() != QProcess::NormalExit ? "crashed" : "") << " exit code "
                      << code;
}

void DevSimProcess::ReadLines() {
    // A line whose newline has not come yet stays in QProcess's buffer, so half a line is never
    // stored.
    while (process_.canReadLine()) {
        std::string line = process_.readLine().toStdString();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (path_.empty())
            path_ = line;
        else
            lines_.push_back(line);
    }
}

const std::vector<std::string>& DevSimProcess::Lines() {
    ReadLines();
    return lines_;
}

int DevSimProcess::Count(const std::string& prefix) {
    int n = 0;
    for (const std::string& line : Lines())
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

std::string DevSimProcess::WaitFor(const std::string& prefix, int nth, int timeoutMs) {
    std::string found;
    WaitUntil(
        [&] {
            // Counting restarts at each poll over all lines so far, so a line reported before the
            // call counts too.
            int n = 0;
            for (const std::string& line : Lines())
                if (line.rfind(prefix, 0) == 0 && ++n == nth) {
                    found = line;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

std::string DevSimProcess::ConfigLine(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string line = "config " + std::to_string(data.size()) + " ";
    // Unsigned, so that a byte such as 0xF0 shifts to 15 and not to a negative index. The bytes 1B
    // 41 give "config 2 1b41".
    for (unsigned char c : data) {
        line += digits[c >> 4];
        line += digits[c & 15];
    }
    return line;
}

std::vector<std::string> DevSimProcess::Addresses() {
    std::vector<std::string> addresses;
    for (const std::string& line : Lines())
        if (line.rfind("address ", 0) == 0) addresses.push_back(line.substr(8));
    return addresses;
}
