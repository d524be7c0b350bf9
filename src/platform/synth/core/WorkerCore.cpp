#include "platform/synth/core/WorkerCore.h"

#include "platform/synth/core/SoundFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <type_traits>
#include <variant>

namespace talvira {

namespace {
// After a request's first stretch of audio its answers go out this much at a time: one write,
// and one wake-up of the window's reader, for some 6 chunks of espeak-ng's audio and their
// events instead of one for each chunk and each event.
constexpr std::size_t kBatchBytes = 16 * 1024;
// The audio a request opens with goes out chunk by chunk until this many samples are out: a
// device waits for it, and the window's rate converter gives nothing for the first chunk alone
// (Flite's 16 kHz to 22 kHz waited some 3 ms for the batch after it).
constexpr std::int64_t kPromptSamples = 4096;
// A copy that speaks a request exits with this when the window no longer reads its answers.
constexpr int kOutputBrokenExit = 3;
// A shell's exit status for a process a signal ended: this plus the signal.
constexpr int kSignalExitBase = 128;
} // namespace

using synthproto::ErrorKind;
using synthproto::EventType;
using synthproto::Message;

WorkerCore::WorkerCore(int requestFd, int answerFd, SpeechEngine& engine, bool freshState)
    : m_requestFd(requestFd), m_answerFd(answerFd), m_freshState(freshState), m_engine(engine) {}

int WorkerCore::run() {
    m_start = m_engine.initialise();
    const bool ready = m_start.error.empty();
    sendHello();
    if (!ready)
        return 1;
    while (!m_quit && !m_outputBroken) {
        if (m_queue.empty()) {
            flush(); // nothing may wait here while the window waits for it
            pollRequests(true);
            continue;
        }
        Message request = std::move(m_queue.front());
        m_queue.pop_front();
        if (std::holds_alternative<synthproto::Hello>(request))
            sendHello();
        else if (const auto* speak = std::get_if<synthproto::Speak>(&request))
            serve(*speak);
        else if (const auto* decode = std::get_if<synthproto::Decode>(&request))
            serve(*decode);
        // Anything else queued is an answer sent to us, or a stray cancel: nothing to do.
    }
    return 0;
}

void WorkerCore::sendHello() {
    send(synthproto::HelloAnswer{.engine = m_start.engine,
                                 .sampleRate = m_start.sampleRate,
                                 .error = m_start.error,
                                 .voices = m_start.voices});
}

template <typename Request> void WorkerCore::serve(const Request& request) {
    auto it = std::find(m_cancelledQueued.begin(), m_cancelledQueued.end(), request.requestId);
    if (it != m_cancelledQueued.end()) {
        m_cancelledQueued.erase(it);
        sendDone(request.requestId);
        return;
    }
    m_currentId = request.requestId;
    m_busy = true;
    m_audioSamplesSent = 0;
    m_cancelCurrent = false;
    m_errorSent = false;
    if constexpr (std::is_same_v<Request, synthproto::Speak>) {
        if (!m_freshState || !speakInCopy(request))
            speak(request);
    } else {
        decode(request);
    }
    m_busy = false;
}

void WorkerCore::decode(const synthproto::Decode& request) {
    bool notSoundFile = false;
    const std::string error = decodeSoundFile(
        request.path,
        [&](int sampleRate, int channels, std::vector<std::int16_t>&& pcm) {
            if (cancelled())
                return false;
            send(synthproto::Audio{.requestId = request.requestId,
                                   .sampleRate = sampleRate,
                                   .channels = channels,
                                   .pcm = std::move(pcm)});
            return !poll();
        },
        &notSoundFile);
    if (!error.empty()) {
        sendError(request.requestId, error,
                  notSoundFile ? ErrorKind::NotSoundFile : ErrorKind::Failed);
        return;
    }
    sendDone(request.requestId);
}

void WorkerCore::speak(const synthproto::Speak& request) {
    m_engine.speak(request, *this);
    // An error answer ends its request as Done does.
    if (!m_errorSent)
        sendDone(request.requestId);
}

bool WorkerCore::speakInCopy(const synthproto::Speak& request) {
    m_engine.prepare(request);
    flush(); // the copy starts with nothing of ours to write
    int cancel[2] = {-1, -1};
    int ended[2] = {-1, -1};
    if (pipe2(cancel, O_CLOEXEC) != 0)
        return false;
    if (pipe2(ended, O_CLOEXEC) != 0) {
        close(cancel[0]);
        close(cancel[1]);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t copy = fork();
    if (copy < 0) {
        for (const int fd : {cancel[0], cancel[1], ended[0], ended[1]})
            close(fd);
        return false;
    }
    if (copy == 0) {
        // The copy ends with us, whatever ends us: the window sees one process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        close(cancel[1]);
        close(ended[0]);
        m_cancelFd = cancel[0];
        speak(request);
        flush();
        _exit(m_outputBroken ? kOutputBrokenExit : 0);
    }
    close(cancel[0]);
    close(ended[1]);
    bool stopSent = false;
    for (;;) {
        pollfd fds[2] = {{ended[0], POLLIN, 0}, {m_requestFd, POLLIN, 0}};
        const nfds_t count = m_quit ? 1 : 2;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break; // the copy has ended (its end of the pipe closed)
        if (fds[1].revents)
            pollRequests(false);
        if (!stopSent && (m_cancelCurrent || m_quit)) {
            stopSent = true;
            const char stop = 1;
            while (write(cancel[1], &stop, 1) < 0 && errno == EINTR) {
            }
        }
    }
    int status = 0;
    while (waitpid(copy, &status, 0) < 0 && errno == EINTR) {
    }
    close(cancel[1]);
    close(ended[0]);
    if (WIFSIGNALED(status)) {
        // The engine crashed on this text: end as it ended, so the window sees what it is.
        const int signal = WTERMSIG(status);
        std::signal(signal, SIG_DFL);
        raise(signal);
        _exit(kSignalExitBase + signal);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOutputBrokenExit)
        m_outputBroken = true;
    return true;
}

bool WorkerCore::poll() {
    if (m_cancelFd >= 0) {
        // A copy: the process that stays reads the requests, and says when to stop.
        pollfd pfd{m_cancelFd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) > 0) {
            char stop = 0;
            ssize_t n = 0;
            do
                n = read(m_cancelFd, &stop, 1);
            while (n < 0 && errno == EINTR);
            // Its end closed without a word: that process died, and the signal that ends us
            // with it may come a moment later. Nothing more is sent, not even this request's
            // Done, which would tell the window the text was spoken to its end.
            if (n == 0)
                _exit(1);
            m_cancelCurrent = true;
        }
        return cancelled();
    }
    if (!m_outputBroken)
        pollRequests(false);
    return cancelled();
}

void WorkerCore::pollRequests(bool wait) {
    for (;;) {
        pollfd pfd{m_requestFd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, wait ? -1 : 0);
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means nothing is waiting. A closed pipe counts as ready, and the read below then
        // returns 0.
        if (ready <= 0)
            return;
        char buffer[65536];
        const ssize_t n = read(m_requestFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            m_quit = true; // the window's end is gone
            return;
        }
        std::vector<Message> messages;
        const bool ok =
            m_reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), messages);
        // The messages handed back are filed even when feed() reports failure; ok is looked at
        // only afterwards.
        for (Message& m : messages)
            take(std::move(m));
        if (!ok) {
            m_quit = true; // nothing after a corrupt frame can be trusted
            return;
        }
        wait = false; // take whatever else is there, without waiting
    }
}

void WorkerCore::take(Message&& m) {
    if (std::holds_alternative<synthproto::Quit>(m)) {
        m_quit = true;
        return;
    }
    const auto* cancel = std::get_if<synthproto::Cancel>(&m);
    if (!cancel) {
        m_queue.push_back(std::move(m));
        return;
    }
    if (m_busy && cancel->requestId == m_currentId) {
        m_cancelCurrent = true;
        return;
    }
    for (const Message& queued : m_queue)
        if ((std::holds_alternative<synthproto::Speak>(queued) ||
             std::holds_alternative<synthproto::Decode>(queued)) &&
            synthproto::requestIdOf(queued) == cancel->requestId) {
            m_cancelledQueued.push_back(cancel->requestId);
            return;
        }
    // Already finished.
}

void WorkerCore::send(const Message& m) {
    if (m_outputBroken)
        return;
    m_out += synthproto::encodeFrame(m);
    const bool audio = std::holds_alternative<synthproto::Audio>(m);
    const bool event = std::holds_alternative<synthproto::Event>(m);
    const bool prompt = audio && m_audioSamplesSent < kPromptSamples;
    if ((!audio && !event) || prompt || m_out.size() >= kBatchBytes)
        flush();
    if (audio)
        m_audioSamplesSent += static_cast<std::int64_t>(std::get<synthproto::Audio>(m).pcm.size());
}

void WorkerCore::flush() {
    std::size_t done = 0;
    while (done < m_out.size() && !m_outputBroken) {
        // Blocks while the window is not reading: that bounds how far synthesis runs ahead.
        const ssize_t n = write(m_answerFd, m_out.data() + done, m_out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_outputBroken = true;
            break;
        }
        // A pipe may take only part of the buffer: if 4,096 of 16,384 bytes go, the next write
        // starts at byte 4,096.
        done += static_cast<std::size_t>(n);
    }
    // After a failure the unsent rest is discarded too, and send() adds nothing more.
    m_out.clear();
}

void WorkerCore::sendEvent(EventType type, std::int64_t sample, std::int32_t textPosition,
                           std::int32_t length, const std::string& name) {
    send(synthproto::Event{.requestId = m_currentId,
                           .type = type,
                           .sample = sample,
                           .textPosition = textPosition,
                           .length = length,
                           .name = name});
}

void WorkerCore::sendAudio(int sampleRate, const std::int16_t* pcm, std::size_t samples) {
    send(synthproto::Audio{.requestId = m_currentId,
                           .sampleRate = sampleRate,
                           .channels = 1,
                           .pcm = std::vector<std::int16_t>(pcm, pcm + samples)});
}

void WorkerCore::sendDone(std::uint32_t id) {
    send(synthproto::Done{.requestId = id});
}

void WorkerCore::sendError(std::uint32_t id, const std::string& text, ErrorKind kind) {
    if (id == m_currentId)
        m_errorSent = true;
    send(synthproto::Error{.requestId = id, .text = text, .kind = kind});
}

} // namespace talvira
