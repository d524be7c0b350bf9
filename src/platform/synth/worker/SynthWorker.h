#pragma once

// The worker's whole life: initialise espeak-ng, answer hello with the voice list, then serve
// speak and decode requests one at a time until quit or until the request pipe closes.
// espeak-ng is not re-entrant, so everything here runs on the process's one thread.

#include "platform/synth/protocol/SynthProtocol.h"

#include <deque>
#include <string>
#include <vector>

namespace talvira {

class SynthWorker {
public:
    SynthWorker(int requestFd, int answerFd);
    // Returns the process's exit code.
    int run();

    // Called from espeak-ng's synth callback; true asks espeak-ng to stop.
    bool onSynthChunk(const short* wav, int samples, const void* events) noexcept;

private:
    bool initialiseEngine();
    void sendHello();
    void serve(const synthproto::Message& request);
    void speak(const synthproto::Message& request);
    void decode(const synthproto::Message& request);
    int wordStart(int position) const;

    // Reads what the request pipe holds without blocking (or waiting when wait is set) and
    // files it: cancels and quit take effect at once, the rest queues.
    void pollRequests(bool wait);
    void take(synthproto::Message&& m);
    bool currentCancelled() const { return m_cancelCurrent || m_quit; }

    void send(const synthproto::Message& m);
    void sendDone(std::uint32_t id);
    void sendError(std::uint32_t id, const std::string& text,
                   synthproto::ErrorKind kind = synthproto::ErrorKind::Failed);

    int m_requestFd;
    int m_answerFd;
    synthproto::FrameReader m_reader;
    std::deque<synthproto::Message> m_queue;
    std::vector<std::uint32_t> m_cancelledQueued;

    int m_sampleRate = 0;
    std::string m_initError;
    std::vector<synthproto::Voice> m_voices;

    std::uint32_t m_currentId = 0;
    bool m_busy = false;
    bool m_cancelCurrent = false;
    bool m_quit = false;
    bool m_outputBroken = false;
    bool m_endSent = false;
    std::int64_t m_samplesSent = 0;
    std::u32string m_text; // the current request's text, for placing words
};

} // namespace talvira
