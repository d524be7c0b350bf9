#pragma once

// The engine thread's state, shared by VoiceEngine.cpp (the window side) and
// EngineThread.cpp (the thread). Not for use outside the engine.

#include "platform/speech/AudioOutput.h"
#include "platform/speech/EngineText.h"
#include "platform/speech/EventScheduler.h"
#include "platform/speech/VoiceEngine.h"
#include "platform/speech/WorkerClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace talvira {

namespace engine {
using Clock = std::chrono::steady_clock;
} // namespace engine

struct EngineCommand {
    enum class Kind { Speak, Pause, Resume, Skip, Rate, Volume, OutputChanged };
    Kind kind = Kind::Speak;
    SpeakRequest request;
    bool purge = false;
    int value = 0;
    // Answered under VoiceEngine::m_mutex.
    bool done = false;
    std::string error;
    int result = 0;
};

namespace engine {

// One worker request: the whole text, the text from a sentence or word on, or a sound file.
struct Segment {
    std::uint32_t requestId = 0;
    bool decoding = false;      // a sound file
    int startIndex = 0;         // code point index in the prepared text where it starts
    int prefix = 0;             // code points of re-opened elements in front of it
    std::int64_t baseBytes = 0; // stream bytes before it
    std::unique_ptr<Converter> converter;
    int inRate = 22050;
    std::int64_t inFrames = 0;
    bool done = false;
    std::optional<SynthEvent> heldPhoneme;
    // AudioLevel of the block under way
    std::int64_t levelStart = 0;
    int levelFrames = 0;
    int levelPeak = 0;
};

struct Stream {
    SpeakRequest request;
    PreparedText prepared;
    QString text;               // what Word and Sentence positions point into
    std::vector<int> sentences; // code point indices
    std::vector<enginetext::VoiceSwitch> switches;
    std::size_t nextSwitch = 0;
    SpObjectTokenPtr voice;   // the voice being heard
    std::int64_t outBase = 0; // output bytes before the stream
    Segment segment;
    std::vector<std::uint8_t> pending;
    std::size_t pendingAt = 0;
    int lastWordPos = -1;     // start of the last word raised
    std::size_t nextMark = 0; // the first of prepared.bookmarks not raised yet
    bool hasText = false;
};

} // namespace engine

struct VoiceEngine::State {
    explicit State(VoiceEngine& engine) : e(engine) {}
    VoiceEngine& e;
    std::unique_ptr<WorkerClient> worker;
    std::vector<SpObjectTokenPtr> voices;
    PostFunction postFn;

    std::unique_ptr<AudioOutput> output;
    OutputSpec outputSpec;
    std::deque<SpeakRequest> queue;
    std::unique_ptr<engine::Stream> active;
    EventScheduler scheduler;
    std::uint32_t nextRequest = 1;
    engine::Clock::time_point lastWorkerMessage = engine::Clock::now();
    std::string lastVoiceId;
    bool paused = false;
    int rate = 0;
    int volume = 100;

    // engine thread
    void handle(EngineCommand& command);
    void step();
    void waitForWork(int ms);
    void finishCommand(EngineCommand& command);
    // Every event goes out under the clock lock, so the two threads that release keep one order.
    void post(EngineEvent event) {
        std::lock_guard lock(clockMutex);
        postFn(std::move(event));
    }
    void clockLoop();
    void schedule(std::int64_t position, EngineEvent event, int textIndex = -1);
    void dropUnplayed();

    // The event clock's thread and what it shares with the engine thread: the scheduler, the
    // output pointer (replaced only under the lock) and the text index of the word heard.
    std::recursive_mutex clockMutex;
    std::condition_variable_any clockWake;
    std::thread clockThread;
    bool clockQuit = false;
    std::atomic<int> heard{0};
    // Events at or past this output byte wait even when played: one may still come before them.
    std::int64_t releaseLimit = std::numeric_limits<std::int64_t>::max();
    void updateReleaseLimit();

    void openOutput(const OutputSpec& spec);
    void closeOutput();
    void flushEnded();
    bool flushOwed = false; // an ended stream's audio is still on the device
    std::int64_t played();
    void releaseDue();
    void releaseEntry(EventScheduler::Entry& entry);

    void startStream();
    void setText();
    int textIndex(std::int32_t espeakPosition) const;
    SpObjectTokenPtr voiceNamed(const std::string& name) const;
    bool ensureWorker();
    void startSegment(int fromIndex, bool decoding);
    bool readWorker(int timeoutMs); // false: nothing came
    std::size_t lookaheadBytes() const;
    bool phonemeWaitsNearby() const;
    void compactPending();
    void onAudio(WorkerMessage& message);
    void onEvent(const SynthEvent& event);
    void emitPhoneme(const SynthEvent& phoneme, std::int64_t endSample, const std::string& next);
    void raiseMarksBefore(int index, std::int64_t streamPos);
    void passTo(int index, std::int64_t streamPos);
    void flushLevel();
    void onDone();
    void onFileNotSound();
    void writeSome();
    void finishStream();
    void endStreamNow();
    void fail(const std::string& description);
    void workerFailed(const std::string& description);
    void purge();
    void restartAt(int index);
    int skip(int count);
    void streamClosed(int streamNum);

    EngineEvent event(std::int64_t streamPos, EngineEvent::Payload payload) const;
    std::int64_t streamBytes() const;                   // bytes of the active stream written so far
    std::int64_t positionOf(std::int64_t sample) const; // stream byte of a segment frame
};

} // namespace talvira
