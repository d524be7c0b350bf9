#pragma once

#include "ChildProcess.h"

#include <string>
#include <vector>

namespace talvira::test {

// A private PulseAudio server for one test process: a null sink "talvira_null" (description
// "Talvira-Null-Sink") and a native socket in a fresh temporary folder, with PULSE_SERVER of
// this process pointing at it. Started lazily by ensure() and killed at exit (or with the
// process, should it crash). Every test executable has its own, so ctest may run them in
// parallel. Thread rule: call from the main thread (the server dies with the thread that
// started it).
class PulseServer {
public:
    static constexpr const char* kSinkName = "talvira_null";
    static constexpr const char* kSinkDescription = "Talvira-Null-Sink";
    static constexpr const char* kMonitorName = "talvira_null.monitor";

    // Starts the server unless it runs, waits until clients can connect and returns it.
    // Throws std::runtime_error with the server's log when it does not come up.
    static PulseServer& ensure();

    // For fault tests: kill the server (clients see the connection drop) and start it again on
    // the same socket, so PULSE_SERVER stays valid.
    void stop();
    void start();
    bool running();
    // For "server does not answer" tests: the process stays, its socket accepts, nothing replies.
    void freeze();
    void thaw();

    std::string socketPath() const { return m_dir + "/native"; }
    std::string serverAddress() const { return "unix:" + socketPath(); }
    std::string logPath() const { return m_dir + "/log"; }

    // Runs pactl against this server and returns what it printed.
    std::string pactl(const std::vector<std::string>& arguments);
    // An idle null sink renders 2 s ahead and sleeps; a new stream would wait for that block to
    // end. Suspending and resuming the sink restarts its clock at the streams' latency.
    void restartSinkClock();

    ~PulseServer();

private:
    PulseServer();
    void waitUntilReady();

    std::string m_dir;
    ChildProcess m_process;
};

// Points PULSE_SERVER at a socket nobody listens on, for as long as it lives; restores the
// previous value afterwards. For "no server" tests.
class NoPulseServer {
public:
    NoPulseServer();
    ~NoPulseServer();
    NoPulseServer(const NoPulseServer&) = delete;
    NoPulseServer& operator=(const NoPulseServer&) = delete;

private:
    bool m_had = false;
    std::string m_previous;
};

} // namespace talvira::test
