#pragma once

// A worker program's whole life around its engine: initialise it, answer hello with the voice
// list, then serve speak and decode requests one at a time until quit or until the request
// pipe closes. Cancels and quit are read while a request runs, whenever the engine polls.
// Engines are not re-entrant, so everything here runs on the process's one thread.

#include "platform/synth/core/SpeechEngine.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace talvira {

class WorkerCore {
public:
    // freshState: each Speak request is spoken by a copy of the process (fork) made before
    // anything was spoken, so that no request hears what the engine spoke before it. espeak-ng
    // keeps state of its synthesis that nothing resets (not even terminating and initialising it
    // again): the same text came out some tens of samples longer or shorter, with its words
    // elsewhere, after other speech, so no save of a text was the same twice.
    WorkerCore(int requestFd, int answerFd, SpeechEngine& engine, bool freshState = false);
    // Returns the process's exit code.
    int run();

    // For the engine while it speaks.
    std::uint32_t currentId() const { return m_currentId; }
    // Reads what arrived without waiting; true when the current request is to stop (cancelled,
    // quit, or the window no longer reads).
    bool poll();
    bool cancelled() const { return m_cancelCurrent || m_quit || m_outputBroken; }
    void send(const synthproto::Message& m);
    void sendEvent(synthproto::EventType type, std::int64_t sample, std::int32_t textPosition,
                   std::int32_t length = 0, const std::string& name = {});
    void sendAudio(int sampleRate, const std::int16_t* pcm, std::size_t samples);
    void sendError(std::uint32_t id, const std::string& text,
                   synthproto::ErrorKind kind = synthproto::ErrorKind::Failed);

private:
    void sendHello();
    // A Speak or Decode request.
    template <typename Request> void serve(const Request& request);
    void speak(const synthproto::Speak& request);
    // Speaks the request in a copy of this process, reading requests meanwhile (a cancel or
    // quit reaches the copy through a pipe); false when no copy could be made.
    bool speakInCopy(const synthproto::Speak& request);
    void decode(const synthproto::Decode& request);
    void sendDone(std::uint32_t id);
    void flush();

    // Reads what the request pipe holds without blocking (or waiting when wait is set) and
    // files it: cancels and quit take effect at once, the rest queues.
    void pollRequests(bool wait);
    void take(synthproto::Message&& m);

    int m_requestFd;
    int m_answerFd;
    bool m_freshState;
    int m_cancelFd = -1; // in a copy: readable once the request is to stop
    SpeechEngine& m_engine;
    SpeechEngine::Start m_start;
    synthproto::FrameReader m_reader;
    std::string m_out; // answers not yet written
    std::deque<synthproto::Message> m_queue;
    std::vector<std::uint32_t> m_cancelledQueued;

    std::uint32_t m_currentId = 0;
    bool m_busy = false;
    bool m_cancelCurrent = false;
    bool m_quit = false;
    bool m_outputBroken = false;
    bool m_errorSent = false;
    std::int64_t m_audioSamplesSent = 0; // of the current request
};

} // namespace talvira
