/*
 * Runs a private PulseAudio daemon as a child process, with its socket, log, home and config in
 * one temporary folder. The single instance is created on first demand, and starting it launches
 * the daemon, polls until its null sink is listed and only then points PULSE_SERVER at the socket.
 * Commands go through pactl child processes whose printed output is returned. Freezing and thawing
 * signal the live daemon, and a small guard swaps PULSE_SERVER for a dead address and puts it
 * back.
 */
#include "PulseServer.h"

#include <QDir>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace talvira::test {
namespace {

bool canConnect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed struct and the size less one keep the path terminated; a longer path would be cut
    // and name another socket.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The static is built at the first call, so it exists before the exit handler is registered and
// that handler runs ahead of its destruction.
std::unique_ptr<PulseServer>& instance() {
    static std::unique_ptr<PulseServer> server;
    return server;
}

void destroyAtExit() {
    instance().reset();
}

} // namespace

PulseServer& PulseServer::ensure() {
    auto& server = instance();
    if (!server) {
        // The constructor is private, so std::make_unique could not call it.
        server.reset(new PulseServer());
        std::atexit(destroyAtExit);
    }
    // Also covers a server that a test has stopped: the same object starts again in the same
    // folder.
    if (!server->running())
        server->start();
    return *server;
}

PulseServer::PulseServer() {
    // mkdtemp writes the final name over the X characters, so it needs this mutable buffer.
    std::string templ = QDir::tempPath().toStdString() + "/talvira-pulse-XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_dir = templ;
    for (const char* sub : {"/runtime", "/config", "/home"})
        QDir().mkpath(QString::fromStdString(m_dir + sub));
    ::chmod((m_dir + "/runtime").c_str(), 0700);
}

PulseServer::~PulseServer() {
    // The daemon goes first, since its socket and log lie in the folder removed next.
    m_process.stop();
    QDir(QString::fromStdString(m_dir)).removeRecursively();
}

bool PulseServer::running() {
    return m_process.running();
}

void PulseServer::start() {
    if (m_process.running())
        return;
    ::unlink(socketPath().c_str());
    ChildProcess::Options options;
    // With -n the default startup script is skipped, so the modules loaded at startup are the two
    // named here. The negative idle time keeps the daemon alive while no client is connected.
    options.argv = {"pulseaudio",
                    "-n",
                    "--daemonize=no",
                    "--exit-idle-time=-1",
                    "--use-pid-file=no",
                    "--realtime=no",
                    "--high-priority=no",
                    "--log-target=file:" + logPath(),
                    "-L",
                    std::string("module-null-sink sink_name=") + kSinkName +
                        " sink_properties=device.description=" + kSinkDescription,
                    "-L",
                    "module-native-protocol-unix socket=" + socketPath() + " auth-anonymous=1"};
    options.environment = {"XDG_RUNTIME_DIR=" + m_dir + "/runtime",
                           "XDG_CONFIG_HOME=" + m_dir + "/config",
                           "HOME=" + m_dir + "/home",
                           "PULSE_SERVER",
                           "DBUS_SESSION_BUS_ADDRESS",
                           "PULSE_RUNTIME_PATH"};
    m_process.start(options);
    // Throws on failure, which leaves PULSE_SERVER as it was.
    waitUntilReady();
    ::setenv("PULSE_SERVER", serverAddress().c_str(), 1);
}

// The address is passed with -s because waitUntilReady() calls this before PULSE_SERVER is set.
// The exit status is not looked at, so a failure shows only in the returned text.
std::string PulseServer::pactl(const std::vector<std::string>& arguments) {
    ChildProcess pactl;
    ChildProcess::Options options;
    options.argv = {"pactl", "-s", serverAddress()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.captureStdout = true;
    pactl.start(options);
    std::string out;
    char buffer[512];
    ssize_t n = 0;
    // Reads until end of file, so pactl has finished printing before it is stopped. An interrupted
    // read is retried; another error ends the loop with what has arrived.
    while ((n = ::read(pactl.stdoutFd(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buffer, std::size_t(n));
    pactl.stop();
    return out;
}

void PulseServer::waitUntilReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool connected = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!m_process.running())
            break;
        // A successful connection is remembered, so later rounds only ask for the sink. Accepting
        // connections alone does not prove that the sink is there. The deadline is checked between
        // rounds, not during a pactl call.
        connected = connected || canConnect(socketPath());
        if (connected && pactl({"list", "short", "sinks"}).find(kSinkName) != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_process.stop();
    throw std::runtime_error("The test's PulseAudio server did not start:\n" + readFile(logPath()));
}

void PulseServer::stop() {
    m_process.stop();
}

namespace {

// Whether every thread of the process has stopped. A stop signal is taken by one thread, which
// only then stops the others; until the busy machine runs it, the rest may still answer.
bool allThreadsStopped(int pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return true; // gone
    for (const QString& id : ids) {
        std::ifstream stat(tasks.filePath(id + QStringLiteral("/stat")).toStdString());
        std::string line;
        std::getline(stat, line);
        // The name in parentheses may itself hold spaces or parentheses, so the last one is
        // sought. In "7 (pulse) T" it is at index 8 and the state letter at 10.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size())
            continue; // the thread ended
        const char state = line[close + 2];
        // T is stopped by a signal, t by a tracer.
        if (state != 'T' && state != 't')
            return false;
    }
    return true;
}

} // namespace

// Without a live pid nothing is sent, because kill takes 0 for the caller's own process group.
// After 10 s the wait ends without an error, even if some thread has not stopped.
void PulseServer::freeze() {
    if (m_process.pid() <= 0)
        return;
    ::kill(m_process.pid(), SIGSTOP);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!allThreadsStopped(m_process.pid()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PulseServer::thaw() {
    if (m_process.pid() > 0)
        ::kill(m_process.pid(), SIGCONT);
}

// The order matters: the first call reads pactl's output to its end before the second one resumes
// the sink.
void PulseServer::restartSinkClock() {
    pactl({"suspend-sink", kSinkName, "1"});
    pactl({"suspend-sink", kSinkName, "0"});
}

NoPulseServer::NoPulseServer() {
    // The value is copied because the setenv below may invalidate the pointer. The flag tells an
    // unset variable from an empty one, so the destructor can restore either.
    if (const char* previous = std::getenv("PULSE_SERVER")) {
        m_had = true;
        m_previous = previous;
    }
    ::setenv("PULSE_SERVER", "unix:/nonexistent/talvira-no-server", 1);
}

NoPulseServer::~NoPulseServer() {
    if (m_had)
        ::setenv("PULSE_SERVER", m_previous.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

} // namespace talvira::test
