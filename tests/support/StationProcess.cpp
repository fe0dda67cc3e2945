/*
 * Runs the station under QProcess with its settings, state and journal folders moved below one
 * folder of the test's choice. Output is pulled from QProcess into lines_ and errors_ whenever a
 * method asks for it, and both only grow, so a test can look at earlier output again. The waiting
 * methods poll these through WaitUntil, which keeps Qt events flowing.
 */
#include "support/StationProcess.h"

#include <QProcessEnvironment>
#include <csignal>
#include <stdexcept>

#include "support/QtWait.h"

StationProcess::StationProcess(const std::string& program, const QStringList& args,
                               const std::string& configHome, const std::string& inputFile) {
    // The inherited environment is the base, so other variables still reach the child; all of this
    // must be set before start().
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(configHome));
    // The ledger's journal goes to the user's state folder: one per station's folder here.
    env.insert("XDG_STATE_HOME", QString::fromStdString(configHome + "/state"));
    // Never the system's journals, which root (the tests' user here) can write.
    env.insert("MAC_WRITER_JOURNAL_DIR", QString::fromStdString(configHome + "/state/mac-writer"));
    process_.setProcessEnvironment(env);
    if (!inputFile.empty()) process_.setStandardInputFile(QString::fromStdString(inputFile));
    process_.start(QString::fromStdString(program), args);
    if (!process_.waitForStarted(10000)) throw std::runtime_error("mac-station did not start: " + program);
}

StationProcess::~StationProcess() {
    // A station still running is killed, not asked to end, so a failed test leaves none behind.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void StationProcess::Input(const std::string& bytes) {
    process_.write(bytes.data(), qint64(bytes.size()));
    process_.waitForBytesWritten(5000);
}

void StationProcess::CloseInput() {
    process_.closeWriteChannel();
}

void StationProcess::Signal(int signal) {
    ::kill(pid_t(process_.processId()), signal);
}

// Takes complete lines only; an unfinished one stays in QProcess's buffer until its newline comes.
const std::vector<std::string>& StationProcess::Lines() {
    process_.setReadChannel(QProcess::StandardOutput);
    while (process_.canReadLine())
        lines_.push_back(process_.readLine().trimmed().toStdString());
    return lines_;
}

std::string StationProcess::WaitForLine(int nth, int timeoutMs) {
    // The station's end also stops the wait, so a line that can no longer come doesn't cost the
    // full timeout.
    WaitUntil([&] { return int(Lines().size()) >= nth || process_.state() == QProcess::NotRunning; },
              timeoutMs);
    // Reads once more, since last lines may have arrived with the exit; `nth` counts from 1, so 2
    // gives lines_[1].
    return int(Lines().size()) >= nth ? lines_[size_t(nth - 1)] : std::string();
}

std::string StationProcess::Errors() {
    errors_ += process_.readAllStandardError().toStdString();
    return errors_;
}

bool StationProcess::WaitForError(const std::string& text, int timeoutMs) {
    return WaitUntil([&] { return Errors().find(text) != std::string::npos; }, timeoutMs);
}

int StationProcess::Exit(int timeoutMs) {
    WaitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
    // Collects what was written just before the end, so Lines() and Errors() are complete
    // afterwards.
    Lines();
    Errors();
    if (process_.state() != QProcess::NotRunning || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
}

QStringList ArgList(const std::vector<std::string>& args) {
    QStringList list;
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    return list;
}
