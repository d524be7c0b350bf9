/*
 * Starts the program as a child process with its standard streams redirected, then collects what
 * it writes and how it ended. start forks and hands back the process id with the parent's ends of
 * stdout and stderr; finish drains both and reaps the child. runSay does the two in one go.
 * RunningSay holds the process between them so that a test can act on it, and its destructor kills
 * and reaps a child nobody waited for.
 */
#include "SayRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace talvira::test {
namespace {

struct Started {
    pid_t pid;
    int out;
    int err;
};

Started start(const SayRunOptions& options) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's ends out of the program. If it held a copy of in[1], its
    // stdin would never reach the end. The dup2 copies on 0, 1 and 2 don't carry the flag and
    // survive execv.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    int errChild = -1;
    if (options.onTerminal) {
        if (::openpty(&err[0], &errChild, nullptr, nullptr, nullptr))
            throw std::runtime_error("openpty failed");
        ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(errChild, F_SETFD, FD_CLOEXEC);
    } else {
        if (::pipe2(err, O_CLOEXEC))
            throw std::runtime_error("pipe failed");
        errChild = err[1];
    }
    const std::string program = sayProgram().toStdString();
    std::vector<std::string> args{program};
    for (const QString& a : options.args)
        args.push_back(a.toStdString());
    const std::string dir = options.workDir.toStdString();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (options.onTerminal)
            ::setsid();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(errChild, 2);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            ::unsetenv(name);
        // putenv keeps the pointer, not a copy, which holds here because the strings stay in place
        // until execv. A variable unset above can be set again this way.
        for (const std::string& e : options.environment)
            ::putenv(const_cast<char*>(e.c_str()));
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(errChild);
    if (!options.stdinText.isEmpty())
        (void)!::write(in[1], options.stdinText.constData(), std::size_t(options.stdinText.size()));
    ::close(in[1]);
    return {pid, out[0], err[0]};
}

SayRun finish(pid_t pid, int out, int err) {
    QByteArray outBytes, errBytes;
    // Both are read to their ends together, so that neither fills while the other waits.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    QByteArray* sinks[2] = {&outBytes, &errBytes};
    // Streams not yet at their end. A pipe ends only when all its write ends are closed, so start
    // closes the parent's copies.
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else if (!(n < 0 && errno == EINTR)) {
                ::close(fds[i].fd);
                // poll skips negative descriptors. A pseudo-terminal whose other side has closed
                // gives the error EIO instead of a read of 0, so both count as the end.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    SayRun run;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.exitSignal = WTERMSIG(status);
    run.out = QString::fromUtf8(outBytes);
    run.err = QString::fromUtf8(errBytes);
    return run;
}

} // namespace

QString sayProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/talvira-say");
}

SayRun runSay(const SayRunOptions& options) {
    const Started s = start(options);
    return finish(s.pid, s.out, s.err);
}

RunningSay::RunningSay(const SayRunOptions& options) {
    const Started s = start(options);
    m_pid = s.pid;
    ::close(s.out);
    m_err = s.err;
}

RunningSay::~RunningSay() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        (void)wait();
    }
}

std::vector<pid_t> RunningSay::children() const {
    std::vector<pid_t> pids;
    // Linux lists children under the thread that created them, so every thread's list is read.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(m_pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + u'/' + task + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : file.readAll().split(' '))
            if (pid.trimmed().toInt() > 0)
                pids.push_back(pid.trimmed().toInt());
    }
    return pids;
}

SayRun RunningSay::wait() {
    const pid_t pid = m_pid;
    // Cleared first, so the destructor won't signal or reap a process that has already been waited
    // for.
    m_pid = -1;
    // Takes the place of the stdout closed in the constructor: it reads as ended at once, leaving
    // finish with stderr alone.
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    SayRun run = finish(pid, devNull, m_err);
    return run;
}

} // namespace talvira::test
