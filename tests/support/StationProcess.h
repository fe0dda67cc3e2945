#pragma once
// mac-station as a child process: its JSON lines, its standard error, its exit status,
// and its standard input for the enter trigger. Waits run the Qt event loop.
#include <QProcess>
#include <QStringList>
#include <string>
#include <vector>

class StationProcess {
public:
    // Starts the station with the arguments; `configHome` holds the window's stored settings.
    // `inputFile`: standard input comes from that file instead of Input().
    StationProcess(const std::string& program, const QStringList& args, const std::string& configHome,
                   const std::string& inputFile = "");
    ~StationProcess();

    void Input(const std::string& bytes);
    void CloseInput();
    void Signal(int signal);

    // The JSON lines so far; waits for the n-th (from 1), "" on timeout.
    const std::vector<std::string>& Lines();
    std::string WaitForLine(int nth, int timeoutMs = 10000);
    bool WaitForError(const std::string& text, int timeoutMs = 10000);
    std::string Errors();
    // Waits for the exit and returns its status; -1 when it did not end in time or crashed.
    int Exit(int timeoutMs = 20000);
    bool Running() const { return process_.state() != QProcess::NotRunning; }

private:
    QProcess process_;
    std::vector<std::string> lines_;
    std::string errors_;
};

// A command line as QProcess takes it.
QStringList ArgList(const std::vector<std::string>& args);
