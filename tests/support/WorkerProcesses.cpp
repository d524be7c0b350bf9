/*
 * Finds and inspects this process's worker children through /proc and can freeze them with
 * signals. The search gathers child pids and passes each through the state check, which also
 * confirms the program's name. Entries that cannot be opened are skipped or reported as no worker,
 * since processes and threads may end during a look.
 */
#include "WorkerProcesses.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <csignal>

namespace talvira::test {

std::set<int> runningWorkers(const char* program) {
    std::set<int> pids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // The kernel lists children under the thread that started them, so each thread's list is read.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        // The list ends with a space; the empty field after it parses as 0 and is dropped.
        for (const QByteArray& field : children.readAll().split(' ')) {
            const int pid = field.trimmed().toInt();
            const char state = pid > 0 ? workerState(pid, program) : 0;
            // Z is a process that has ended but has not been waited for, so it does not count as
            // running.
            if (state && state != 'Z')
                pids.insert(pid);
        }
    }
    return pids;
}

// The pid must be positive, as kill gives 0 and negative values a group meaning. Only direct
// children are stopped, not their own children.
void stopWorker(int pid) {
    // Stopped first, it makes no copy while its copies are looked up.
    ::kill(pid, SIGSTOP);
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& field : children.readAll().split(' '))
            if (const int child = field.trimmed().toInt(); child > 0)
                ::kill(child, SIGSTOP);
    }
}

char workerState(int pid, const char* program) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The name may contain parentheses, so it spans from the first opening to the last closing
    // one.
    const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
    if (open < 0 || close < 0 || close + 2 >= line.size())
        return 0;
    // The kernel keeps the first 15 bytes of a program's name ("talvira-festiva").
    if (line.mid(open + 1, close - open - 1) != QByteArray(program).left(15))
        return 0;
    return line[close + 2];
}

bool workerHasSpoken(int pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return false;
    // wchar counts the bytes passed to write calls, pipes included, so "wchar: 0" means nothing
    // has been sent yet.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong() > 0;
    return false;
}

} // namespace talvira::test
