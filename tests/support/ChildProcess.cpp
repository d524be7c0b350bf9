/*
 * Runs one helper process at a time with fork and exec, gives it an edited copy of the
 * environment, and can hand its stdout to the test through a pipe. Two members carry the state: a
 * positive m_pid means a child that has not been reaped, and m_stdout is the pipe's read end or
 * -1. Both running() and stop() reap, and then set m_pid to -1 so that no later signal goes to a
 * recycled process id.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace talvira::test {
namespace {

// A change replaces or drops the inherited entry of the same name. With HOME=/a and PULSE_SERVER
// as changes, both old entries are skipped and only HOME=/a is appended, as a bare name has no
// '='.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& change : changes)
            replaced = replaced || nameOf(change) == nameOf(entry);
        if (!replaced)
            result.push_back(entry);
    }
    for (const auto& change : changes)
        if (change.find('=') != std::string::npos)
            result.push_back(change);
    return result;
}

} // namespace

ChildProcess::~ChildProcess() {
    stop(500);
    closeStdout();
}

void ChildProcess::closeStdout() {
    if (m_stdout >= 0) {
        close(m_stdout);
        m_stdout = -1;
    }
}

void ChildProcess::start(const Options& options) {
    if (m_pid > 0)
        throw std::runtime_error("child already running");
    closeStdout();
    // Everything the child needs is prepared before fork: after it only async-signal-safe
    // calls are allowed, as the test process has threads.
    const std::vector<std::string> env = mergedEnvironment(options.environment);
    std::vector<char*> argv, envp;
    for (const auto& a : options.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string errPath = options.stderrPath.empty() ? "/dev/null" : options.stderrPath;

    int out[2] = {-1, -1};
    if (options.captureStdout && pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        if (out[0] >= 0) {
            close(out[0]);
            close(out[1]);
        }
        throw std::runtime_error(std::string("fork: ") + std::strerror(err));
    }
    if (pid == 0) {
        // No death signal comes for a parent that died before this call, so the parent id is
        // compared after it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(devnull, 0);
        dup2(options.captureStdout ? out[1] : devnull, 1);
        dup2(err >= 0 ? err : devnull, 2);
        // The copies made by dup2 stay open across exec; this closes the originals and whatever
        // else the test had open.
        close_range(3, ~0U, 0);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    m_pid = pid;
    if (options.captureStdout) {
        // As long as this process held the write end, a reader would never see end-of-file.
        close(out[1]);
        m_stdout = out[0];
    }
}

bool ChildProcess::running() {
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop(int graceMs) {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
        int status = 0;
        pid_t r = 0;
        // waitpid gives 0 while the child lives. A child halted by SIGSTOP leaves SIGTERM pending,
        // so it uses up graceMs and then goes by SIGKILL.
        while ((r = waitpid(m_pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (r == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
}

} // namespace talvira::test
