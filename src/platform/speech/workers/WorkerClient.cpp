#include "platform/speech/workers/WorkerClient.h"

#include "platform/synth/protocol/SynthProtocol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern char** environ;

namespace talvira {

namespace {

using synthproto::Message;
using Clock = std::chrono::steady_clock;

constexpr int kQuitGraceMs = 500;
// A worker whose answer pipe closed is exiting: it is given this long to end before it is
// killed.
constexpr int kExitingGraceMs = 4 * kQuitGraceMs;
// Descriptors at or above this are never the worker's 3 and 4, so the dup2 chain in the
// spawn cannot overwrite one end with another.
constexpr int kHighFd = 10;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// A dead worker must not take the window down with SIGPIPE when a request is written.
void ignoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    });
}

std::string exitDescription(int status) {
    if (WIFSIGNALED(status))
        return "The speech engine stopped unexpectedly (signal " +
               std::to_string(WTERMSIG(status)) + ")";
    return "The speech engine stopped unexpectedly (exit code " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
}

int highCloexec(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kHighFd);
    close(fd);
    return moved;
}

// A worker child process on a pair of pipes: requests are framed and written without
// blocking, answers are read one pipe buffer at a time as next() asks for them, so the worker
// never runs further ahead than the pipes hold. Thread rule: one caller thread (the engine's).
class WorkerProcess final : public WorkerClient {
public:
    ~WorkerProcess() override { shutdown(); }

    void spawn(const std::string& program);
    void awaitHello(int timeoutMs);

    const std::vector<VoiceInfo>& voices() const override { return m_voices; }
    int sampleRate(const std::string& voiceId) const override {
        for (const VoiceInfo& v : m_voices)
            if (v.id == voiceId && v.sampleRate > 0)
                return v.sampleRate;
        return m_sampleRate;
    }

    void speakText(std::uint32_t requestId, const std::string& utf8, bool ssml,
                   const SynthSettings& settings) override {
        queue(synthproto::Speak{.requestId = requestId,
                                .text = utf8,
                                .ssml = ssml,
                                .voiceId = settings.voiceId,
                                .wordsPerMinute = settings.wordsPerMinute,
                                .wordGap10ms = settings.wordGap10ms,
                                .punctuation = settings.punctuation});
    }
    void decodeFile(std::uint32_t requestId, const std::string& path) override {
        queue(synthproto::Decode{.requestId = requestId, .path = path});
    }
    void cancel(std::uint32_t requestId) override {
        queue(synthproto::Cancel{.requestId = requestId});
    }

    std::optional<WorkerMessage> next(int timeoutMs) override;
    // A worker that died while idle has not been read since: its closed answer pipe tells.
    bool alive() const override {
        if (m_pid <= 0 || !m_diedText.empty())
            return false;
        pollfd pfd{m_fromWorker, 0, 0};
        return poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
    }
    pid_t pid() const override { return m_pid; }
    void terminate() override;

private:
    // Requests go out without blocking: a worker blocked writing audio to us while we block
    // writing a long text to it would hang both. What does not fit waits for next().
    void queue(const Message& m);
    void flush();
    // Reads what is there; false at end of stream.
    bool readAvailable();
    void markDied(const std::string& why);
    int reap(int graceMs);
    void closeFds();
    void shutdown();
    std::optional<WorkerMessage> convert(Message&& m);
    WorkerMessage diedMessage() const;

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_toWorker = -1;
    int m_fromWorker = -1;
    std::string m_outgoing; // frames not yet written, from m_outgoingSent on
    std::size_t m_outgoingSent = 0;
    synthproto::FrameReader m_reader;
    std::deque<Message> m_incoming;
    std::vector<VoiceInfo> m_voices;
    int m_sampleRate = kDefaultSampleRate;
    std::string m_diedText;
};

void WorkerProcess::spawn(const std::string& program) {
    int requests[2];
    int answers[2];
    if (pipe2(requests, O_CLOEXEC) != 0)
        throw SpeechError(SpeechError::kEngine, qs("The speech engine program cannot be started: " +
                                                   program + ": " + std::strerror(errno)));
    if (pipe2(answers, O_CLOEXEC) != 0) {
        const int err = errno;
        close(requests[0]);
        close(requests[1]);
        throw SpeechError(SpeechError::kEngine, qs("The speech engine program cannot be started: " +
                                                   program + ": " + std::strerror(err)));
    }
    for (int* fd : {&requests[0], &requests[1], &answers[0], &answers[1]})
        *fd = highCloexec(*fd);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, requests[0], synthproto::kRequestFd);
    posix_spawn_file_actions_adddup2(&actions, answers[1], synthproto::kAnswerFd);
    // Nothing else of ours (files, sockets, other workers' pipes) leaks into the worker.
    posix_spawn_file_actions_addclosefrom_np(&actions, synthproto::kAnswerFd + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A group of its own, with the copies of itself it speaks each request in: ending the
    // worker ends them all, even one that had no time yet to arrange to die with it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(requests[0]);
    close(answers[1]);
    if (err != 0) {
        close(requests[1]);
        close(answers[0]);
        throw SpeechError(SpeechError::kEngine, qs("The speech engine program cannot be started: " +
                                                   program + ": " + std::strerror(err)));
    }
    m_pid = pid;
    m_toWorker = requests[1];
    m_fromWorker = answers[0];
    fcntl(m_toWorker, F_SETFL, fcntl(m_toWorker, F_GETFL) | O_NONBLOCK);
    fcntl(m_fromWorker, F_SETFL, fcntl(m_fromWorker, F_GETFL) | O_NONBLOCK);
}

void WorkerProcess::awaitHello(int timeoutMs) {
    // The worker says hello on its own as soon as its engine is up.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (!m_incoming.empty()) {
            Message message = std::move(m_incoming.front());
            m_incoming.pop_front();
            auto* hello = std::get_if<synthproto::HelloAnswer>(&message);
            if (!hello)
                continue;
            synthproto::HelloAnswer& m = *hello;
            if (!m.error.empty())
                throw SpeechError(SpeechError::kEngine, qs(m.error));
            m_sampleRate = m.sampleRate;
            for (auto& v : m.voices)
                m_voices.push_back({std::move(v.id), std::move(v.name), std::move(v.language),
                                    m.engine, v.sampleRate > 0 ? v.sampleRate : m.sampleRate,
                                    std::move(v.gender), v.age});
            return;
        }
        if (!m_diedText.empty())
            throw SpeechError(SpeechError::kEngine, qs(m_diedText));
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            terminate();
            const QString seconds = QString::number(timeoutMs / 1000.0);
            throw SpeechError(SpeechError::kEngine,
                              QStringLiteral("The speech engine did not answer within %1 %2")
                                  .arg(seconds, timeoutMs == 1000 ? QStringLiteral("second")
                                                                  : QStringLiteral("seconds")));
        }
        pollfd pfd{m_fromWorker, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready > 0 && !readAvailable())
            markDied("");
    }
}

void WorkerProcess::queue(const Message& m) {
    if (!alive())
        return; // next() reports the death
    std::string frame = synthproto::encodeFrame(m);
    if (frame.size() - 4 > synthproto::kMaxFrameBytes)
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("The text is too long for the speech engine (more than "
                                         "%1 MB)")
                              .arg(synthproto::kMaxFrameBytes / (1024 * 1024)));
    m_outgoing += frame;
    flush();
}

void WorkerProcess::flush() {
    while (m_outgoingSent < m_outgoing.size() && m_toWorker >= 0) {
        const ssize_t n = write(m_toWorker, m_outgoing.data() + m_outgoingSent,
                                m_outgoing.size() - m_outgoingSent);
        if (n > 0) {
            m_outgoingSent += static_cast<std::size_t>(n);
            if (m_outgoingSent == m_outgoing.size()) {
                m_outgoing.clear();
                m_outgoingSent = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EPIPE: the worker is gone; its end of the answer pipe tells us how.
        m_outgoing.clear();
        m_outgoingSent = 0;
        return;
    }
}

bool WorkerProcess::readAvailable() {
    // One read at a time, and only when the last one's messages are used up: draining the pipe
    // while the worker keeps writing would never end, and would buffer the whole text's audio
    // here instead of holding the worker back.
    char buffer[65536];
    ssize_t n = 0;
    do
        n = read(m_fromWorker, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN)
        return true;
    if (n <= 0)
        return false;
    if (!m_reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), m_incoming)) {
        const std::string why =
            "The speech engine sent an answer that cannot be read (" + m_reader.error() + ")";
        terminate();
        m_diedText = why;
    }
    return true;
}

void WorkerProcess::markDied(const std::string& why) {
    if (!m_diedText.empty())
        return;
    int status = 0;
    // Its answer pipe closed: it is exiting. Give it a moment, then make sure.
    if (!m_reaped && m_pid > 0)
        status = reap(kExitingGraceMs);
    m_diedText = why.empty() ? exitDescription(status) : why;
    closeFds();
}

void WorkerProcess::terminate() {
    if (m_pid > 0 && !m_reaped) {
        const int status = reap(0);
        if (m_diedText.empty())
            m_diedText = exitDescription(status);
    }
    closeFds();
}

// Waits up to graceMs for the worker to exit on its own, then kills it (SIGKILL) and waits for
// that; returns its wait status.
int WorkerProcess::reap(int graceMs) {
    int status = 0;
    pid_t r = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    while (graceMs > 0 && (r = waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (r == 0) {
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_reaped = true;
    return status;
}

void WorkerProcess::closeFds() {
    if (m_toWorker >= 0)
        close(m_toWorker);
    if (m_fromWorker >= 0)
        close(m_fromWorker);
    m_toWorker = m_fromWorker = -1;
    m_outgoing.clear();
    m_outgoingSent = 0;
}

WorkerMessage WorkerProcess::diedMessage() const {
    return WorkerMessage{0, WorkerMessage::Died{m_diedText}};
}

std::optional<WorkerMessage> WorkerProcess::next(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        while (!m_incoming.empty()) {
            Message m = std::move(m_incoming.front());
            m_incoming.pop_front();
            if (auto w = convert(std::move(m)))
                return w;
        }
        if (!m_diedText.empty())
            return diedMessage();

        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd fds[2] = {{m_fromWorker, POLLIN, 0}, {m_toWorker, POLLOUT, 0}};
        const nfds_t count = m_outgoing.empty() ? 1 : 2;
        const int ready = poll(fds, count, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            markDied("The speech engine cannot be reached: " + std::string(std::strerror(errno)));
            continue;
        }
        if (count == 2 && (fds[1].revents & POLLOUT))
            flush();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!readAvailable())
                markDied("");
            continue;
        }
        if (ready == 0 && wait >= 0)
            return std::nullopt;
    }
}

std::optional<WorkerMessage> WorkerProcess::convert(Message&& m) {
    const std::uint32_t id = synthproto::requestIdOf(m);
    if (auto* audio = std::get_if<synthproto::Audio>(&m))
        return WorkerMessage{
            id, WorkerMessage::Audio{std::move(audio->pcm), audio->sampleRate, audio->channels}};
    if (auto* event = std::get_if<synthproto::Event>(&m))
        return WorkerMessage{id, SynthEvent{event->type, event->sample, event->textPosition,
                                            event->length, std::move(event->name)}};
    if (std::holds_alternative<synthproto::Done>(m))
        return WorkerMessage{id, WorkerMessage::Done{}};
    if (auto* error = std::get_if<synthproto::Error>(&m))
        return WorkerMessage{id, WorkerMessage::Error{error->kind, std::move(error->text)}};
    return std::nullopt; // a repeated hello, or something only we send
}

void WorkerProcess::shutdown() {
    if (m_pid <= 0 || m_reaped) {
        closeFds();
        return;
    }
    if (m_toWorker >= 0) {
        m_outgoing += synthproto::encodeFrame(synthproto::Quit{});
        flush();
    }
    // Closing its request pipe ends the worker even when the quit did not fit.
    closeFds();
    reap(kQuitGraceMs);
}

} // namespace

namespace {

// Workers spawned ahead of their first use, so that their start overlaps the window's own; by
// program name.
std::mutex g_prestartMutex;
std::vector<std::pair<std::string, std::unique_ptr<WorkerProcess>>> g_prestarted;

} // namespace

void WorkerClient::prestart() {
    ignoreSigpipeOnce();
    const std::lock_guard lock(g_prestartMutex);
    for (const Program& program : programs()) {
        const bool spawned = std::any_of(g_prestarted.begin(), g_prestarted.end(),
                                         [&](const auto& p) { return p.first == program.name; });
        if (spawned || program.listVoices)
            continue; // an engine started on first use is not started with the window
        auto worker = std::make_unique<WorkerProcess>();
        try {
            worker->spawn(programPath(program));
        } catch (const SpeechError&) {
            continue; // start() will try again and report why
        }
        g_prestarted.emplace_back(program.name, std::move(worker));
    }
}

std::unique_ptr<WorkerClient> WorkerClient::startProgram(const Program& program, int timeoutMs) {
    ignoreSigpipeOnce();
    std::unique_ptr<WorkerProcess> worker;
    {
        const std::lock_guard lock(g_prestartMutex);
        const auto it = std::find_if(g_prestarted.begin(), g_prestarted.end(),
                                     [&](const auto& p) { return p.first == program.name; });
        if (it != g_prestarted.end()) {
            worker = std::move(it->second);
            g_prestarted.erase(it);
        }
    }
    if (!worker) {
        worker = std::make_unique<WorkerProcess>();
        worker->spawn(programPath(program));
    }
    worker->awaitHello(timeoutMs);
    return worker;
}

} // namespace talvira
