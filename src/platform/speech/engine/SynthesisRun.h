#pragma once

#include "platform/speech/engine/EngineEvent.h"
#include "platform/speech/engine/PieceReader.h"
#include "platform/speech/engine/SegmentReader.h"
#include "platform/speech/engine/SpeakRequest.h"
#include "platform/speech/engine/SpokenText.h"
#include "platform/speech/engine/VoicePlan.h"
#include "platform/speech/output/AudioOutput.h"
#include "platform/speech/workers/SpareWorkers.h"
#include "platform/speech/workers/WorkerClient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvira {

class EventClock;

// The stream being spoken, from its request to its EndStream: the worker that synthesises or
// decodes it, the requests it is spoken in one after another, the audio written ahead of the
// device, and synthesis restarted in the middle of the text for a rate change or a skip. Its
// parts do the rest: the VoicePlan cuts the text into runs of one engine and rate each, the
// SegmentReader turns what each request sends into audio and events, and a text spoken into
// a file is cut at sentence ends into pieces that several workers synthesise at once, which
// the PieceReader reads in text order, so events and audio come out as from one worker.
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
    // The stream being spoken, from begin() to its end.
    struct Stream {
        SpeakRequest request;
        SpokenText text;
        VoicePlan plan;
        std::int64_t outBase = 0; // output bytes before the stream
        PendingAudio pending;     // converted audio not yet written
        std::unique_ptr<SegmentReader> reader;
    };

    void setText();
    bool ensureWorker();
    SynthSettings settings(const std::string& voiceId) const;
    // heard: the restart point is what is heard now (not so for the next run's start).
    void startSegment(int fromIndex, bool decoding, bool heard = true);
    bool startNextRun();
    // SynthesisRunSounds.cpp: sound files, and text files spoken by name.
    bool startSound(int soundIndex);
    void speakFallback(const QString& why);
    // The log's notice of an <audio> element whose text is spoken in its place.
    void soundNotPlayed(const PreparedText::Sound& sound, const QString& why);
    void onFileNotSound(const std::string& whyNotSound);
    void cancelSegment();
    bool readWorker(int timeoutMs); // false: nothing came
    void dispatch(WorkerMessage& message);
    std::size_t lookaheadBytes() const;
    bool phonemeWaitsNearby() const;
    void writeSome();
    void restartAt(int index);
    void workerFailed(const std::string& description);
    void updateReleaseLimit();

    // SynthesisRunParts.cpp: a text in pieces, synthesised at once.
    bool startPieces();
    void startPiece();
    bool advancePieces();
    bool readPieces(int timeoutMs); // false: nothing came

    void schedule(std::int64_t streamPos, EngineEvent::Payload payload);
    std::int64_t streamBytes() const; // bytes of the stream written so far

    std::unique_ptr<WorkerClient> m_worker;
    WorkerStarter m_startWorker;
    std::vector<SpObjectTokenPtr> m_voices;
    EventClock& m_clock;
    Listener& m_listener;
    std::unique_ptr<Stream> m_stream;
    std::unique_ptr<PieceReader> m_pieces; // while a text in pieces is read
    std::shared_ptr<SpareWorkers> m_spares = std::make_shared<SpareWorkers>();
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
