#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>
#include <vector>

namespace talvira::test {

// One run of the talvira-say built beside the tests, as a user runs it: no display, no Qt
// platform, no sound server. stdout and stderr are collected; with onTerminal stderr is a
// pseudo-terminal instead of a pipe.
struct SayRun {
    int exitCode = -1;  // when it exited
    int exitSignal = 0; // when a signal ended it
    QString out;
    QString err;
};

struct SayRunOptions {
    QStringList args;
    QByteArray stdinText;
    QString workDir;
    bool onTerminal = false;
    std::vector<std::string> environment; // "NAME=value"
};

QString sayProgram();
SayRun runSay(const SayRunOptions& options);

// The same, started and left running, for tests that signal it.
class RunningSay {
public:
    explicit RunningSay(const SayRunOptions& options);
    ~RunningSay();
    pid_t pid() const { return m_pid; }
    // Its child processes now (the speech workers).
    std::vector<pid_t> children() const;
    SayRun wait();

private:
    pid_t m_pid = -1;
    int m_err = -1;
};

} // namespace talvira::test
