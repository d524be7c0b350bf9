#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace talvira::test {

// A helper program started by a test (the private sound server, a monitor recorder). The child
// dies with the thread that started it, even when the test crashes, and inherits none of the
// test's descriptors, so pipes the code under test opens keep their end-of-file semantics.
// Thread rule: start and stop from the same thread.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    struct Options {
        std::vector<std::string> argv;
        // "NAME=value" replaces NAME; "NAME" alone removes it.
        std::vector<std::string> environment;
        bool captureStdout = false;
        std::string stderrPath; // empty: /dev/null
    };
    // Throws std::runtime_error when the program cannot be started.
    void start(const Options& options);
    bool running();
    // SIGTERM, then SIGKILL after graceMs; reaps the child. The stdout pipe stays open (a
    // reader drains it to end-of-file) until closeStdout(), the next start() or destruction.
    void stop(int graceMs = 2000);
    void closeStdout();

    pid_t pid() const { return m_pid; }
    // The read end of the child's stdout (captureStdout), owned by this object.
    int stdoutFd() const { return m_stdout; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
};

} // namespace talvira::test
