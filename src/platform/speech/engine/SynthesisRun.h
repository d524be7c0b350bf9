#pragma once

#include "platform/speech/engine/EngineEvent.h"
#include "platform/speech/engine/SpeakRequest.h"
#include "platform/speech/output/AudioOutput.h"
#include "platform/speech/output/Converter.h"
#include "platform/speech/text/EngineText.h"
#include "platform/speech/text/WrittenWords.h"
#include "platform/speech/workers/ParallelParts.h"
#include "platform/speech/workers/SpareWorkers.h"
#include "platform/speech/workers/WorkerClient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvira {

class EventClock;

namespace synthesis {

// One worker request: the whole text, the text from a sentence or word on, or a sound file.
struct Segment {
    std::uint32_t requestId = 0;
    bool decoding = false; // a sound file
    bool soundRun = false; // the sound of an <audio> element, within a text
    QString soundSrc;      // its src, raised as EnginePrivate with its first audio
    int startIndex = 0;    // code point index in the prepared text where it starts
    int prefix = 0;        // code points of re-opened elements in front of it
    std::string voiceId;   // the voice of its run
    int endIndex = std::numeric_limits<int>::max(); // where the next piece or run starts, if cut
    std::optional<std::int64_t> cutSample;          // the frame where the next piece's audio begins
    std::int64_t baseBytes = 0;                     // stream bytes before it
    std::unique_ptr<Converter> converter;
    int inRate = 22050;
    std::int64_t inFrames = 0;
    // The engine's silence before the first sound of a stream to an idle device, dropped so
    // that the first word is heard at once: at most this many milliseconds of it (0: none, or
    // no more), and the frames that went (event positions count from after them).
    int dropLeadMs = 0;
    std::int64_t leadDropped = 0;
    bool done = false;
    std::optional<SynthEvent> heldPhoneme;
    // AudioLevel of the block under way
    std::int64_t levelStart = 0;
    int levelFrames = 0;
    int levelPeak = 0;
};

// A stretch of the text that one engine speaks at one rate: markup that switches to a voice of
// another engine, or of another rate, cuts the text there. Each run ends where the next starts.
struct Run {
    int from = 0; // code point index in the prepared text
    std::string voiceId;
    int sound = -1; // an <audio> element's stretch: its index in prepared.sounds
};

struct Stream {
    SpeakRequest request;
    PreparedText prepared;
    QString text;               // what Word and Sentence positions point into
    std::vector<int> sentences; // code point indices
    std::vector<enginetext::VoiceSwitch> switches;
    std::size_t nextSwitch = 0;
    std::vector<Run> runs;    // at least one for a text
    SpObjectTokenPtr voice;   // the voice being heard
    std::int64_t outBase = 0; // output bytes before the stream
    Segment segment;
    std::vector<std::uint8_t> pending; // converted audio not yet written
    std::size_t pendingAt = 0;
    WrittenWordScanner words; // the written words not raised yet, in text order
    WordSpan lastWord;        // the last one raised
    bool cannotReadSaid = false; // the voice has said what of the text it cannot read
    std::size_t nextMark = 0; // the first of prepared.bookmarks not raised yet
    // For each of prepared.sounds: why it is not played and its text is spoken where it
    // stands; empty for one played as a run of its own.
    std::vector<QString> soundsNotPlayed;
    std::size_t nextSound = 0; // the first whose place the speech has not passed yet
    bool hasText = false;
};

} // namespace synthesis

// The stream being spoken, from its request to its EndStream: the worker that synthesises or
// decodes it, the segment under way with its converter, the events it raises (handed to the
// event clock with their place in the output and in the text), the audio written ahead of the
// device, and synthesis restarted in the middle of the text for a rate change or a skip.
// A text spoken into a file is cut at sentence ends into pieces that several workers
// synthesise at once (ParallelParts); each piece is then read in text order as a segment
// that starts where the last one ended, so events and audio come out as from one worker.
// Thread rule: engine thread only.
class SynthesisRun {
public:
    // What the run tells the command loop that owns it.
    class Listener {
    public:
        virtual ~Listener() = default;
        // The stream's EndStream is out; it is no longer open.
        virtual void streamEnded(int streamNum) = 0;
        // The stream was cut short: the device still holds audio that will not be heard.
        virtual void unheardAudioLeft() = 0;
        virtual void workerChanged(qint64 pid) = 0; // 0: none runs
    };

    // Starts the worker that replaces one that died or hung (tests: a scripted one).
    using WorkerStarter = std::function<std::unique_ptr<WorkerClient>()>;

    SynthesisRun(std::unique_ptr<WorkerClient> worker, std::vector<SpObjectTokenPtr> voices,
                 EventClock& clock, Listener& listener, WorkerStarter startWorker = {});
    ~SynthesisRun();

    bool active() const { return m_stream != nullptr; }
    // Starts a stream on an open output, which stays open until the stream has ended.
    void begin(SpeakRequest request, AudioOutput& output);
    // Reads from the worker or writes to the output, one short step; false once the whole
    // stream's audio is written.
    bool advance();
    // The stream's audio has played: its remaining events, then its EndStream.
    void finish();
    // Ends the stream at once, dropping what was not heard.
    void endNow();
    // Reports a failure, and ends the stream under way.
    void fail(const std::string& description);

    void setRate(int rate);     // heard from the word being heard
    void setVolume(int volume); // heard at once
    // Starts the worker of the voice's engine when it is one started on first use.
    void prepareVoice(const std::string& voiceId);
    // Returns the number of sentences actually skipped.
    int skip(int count);
    // Playback went on after a pause: the worker's silence counts afresh.
    void resumed();
    // For teardown: cancels the request under way and drops the stream without its events,
    // then ends the worker.
    void abandon();
    void stopWorker();
    // Ends the save's spare workers idle for long; the milliseconds until the next is due, -1
    // for none.
    int endIdleSpares() { return m_spares->endIdle(); }

private:
    void setText();
    int textIndex(std::int32_t espeakPosition) const;
    SpObjectTokenPtr voiceNamed(const std::string& name) const;
    bool ensureWorker();
    SynthSettings settings(const std::string& voiceId) const;
    void findRuns();
    std::string engineOf(const std::string& voiceId) const;          // the engine that speaks it
    bool sameKind(const std::string& a, const std::string& b) const; // one engine, one rate
    const synthesis::Run& runAt(int index) const;
    int runEnd(int index) const; // where the run holding index ends
    // heard: the restart point is what is heard now (not so for the next run's start).
    void startSegment(int fromIndex, bool decoding, bool heard = true);
    bool startNextRun();
    void voiceInForceAt(int index);
    void cutAtSounds();
    // An <audio> element's sound, as a path to play; empty, with why, when it is not played.
    QString soundPath(const PreparedText::Sound& sound, QString& why) const;
    bool startSound(int soundIndex);
    static QString soundNotPlayed(const PreparedText::Sound& sound, const QString& why);
    void speakFallback(const QString& why);
    void cancelSegment();
    bool readWorker(int timeoutMs); // false: nothing came
    void dispatch(WorkerMessage& message);
    std::size_t lookaheadBytes() const;
    bool phonemeWaitsNearby() const;
    void compactPending();
    void writeSome();
    void restartAt(int index);
    void workerFailed(const std::string& description);
    void updateReleaseLimit();

    // SynthesisRunParts.cpp: a text in pieces, synthesised at once.
    bool startPieces();
    const WorkerClient::Program* piecesProgram() const;
    void startPiece();
    bool advancePieces();
    bool readPieces(int timeoutMs); // false: nothing came
    void dispatchPiece(WorkerMessage& message);

    // SynthesisRunEvents.cpp: what the worker sends, into audio and events.
    void onAudio(WorkerMessage& message);
    void onEvent(const SynthEvent& event);
    void onDone();
    void onFileNotSound(const std::string& whyNotSound);
    void emitPhoneme(const SynthEvent& phoneme, std::int64_t endSample, const std::string& next);
    void raiseMarksBefore(int index, std::int64_t streamPos);
    void raiseSoundsBefore(int index, std::int64_t streamPos);
    void passTo(int index, std::int64_t streamPos);
    void raiseWordsTo(int utf16Pos, std::int64_t streamPos, int textIndex);
    void raiseWordsBefore(int utf16End, std::int64_t streamPos, int textIndex);
    void flushLevel();
    void schedule(std::int64_t streamPos, EngineEvent::Payload payload, int textIndex = -1);

    EngineEvent event(std::int64_t streamPos, EngineEvent::Payload payload) const;
    std::int64_t streamBytes() const;                   // bytes of the stream written so far
    std::int64_t positionOf(std::int64_t sample) const; // stream byte of a segment frame

    std::unique_ptr<WorkerClient> m_worker;
    WorkerStarter m_startWorker;
    std::vector<SpObjectTokenPtr> m_voices;
    EventClock& m_clock;
    Listener& m_listener;
    std::unique_ptr<synthesis::Stream> m_stream;
    std::unique_ptr<ParallelParts> m_pieces; // while a text in pieces is read
    std::shared_ptr<SpareWorkers> m_spares = std::make_shared<SpareWorkers>();
    std::size_t m_piece = 0;         // the one being read
    AudioOutput* m_output = nullptr; // the stream's, while it lasts
    std::uint32_t m_nextRequest = 1;
    std::chrono::steady_clock::time_point m_lastWorkerMessage = std::chrono::steady_clock::now();
    std::string m_lastVoiceId;
    int m_rate = 0;
    int m_volume = 100;
    bool m_speakFallback = false; // the <audio> run being started speaks its text
    std::thread::id m_engineThread = std::this_thread::get_id();
};

} // namespace talvira
