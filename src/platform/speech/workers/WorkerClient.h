#pragma once

#include "platform/speech/base/SpeechError.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvira {

// The rate taken for a voice whose engine has not said its own yet: the first engine's
// (espeak-ng's).
constexpr int kDefaultSampleRate = 22050;

// One voice as its engine's worker reports it.
struct VoiceInfo {
    std::string id;          // the engine's identifier, e.g. "gmw/en", "cmu_us_slt"
    std::string name;        // the engine's name, e.g. "English (Great Britain)"
    std::string language;    // primary language tag, e.g. "en-gb"
    std::string engine;      // the engine that speaks it, e.g. "espeak-ng", "Flite"
    int sampleRate = 0;      // the rate it speaks at
    std::string gender = {}; // "male", "female", or empty where the voice does not say
    int age = 0;             // in years; 0 where the voice does not say
};

// Settings for one synthesis request, in the units every engine takes (SpeechEngine.h).
struct SynthSettings {
    std::string voiceId;
    // The rate in words per minute (RateMap: 80..430, 175 normal); espeak-ng takes it as it
    // is, Flite and Festival stretch their durations by it.
    int wordsPerMinute = 175;
    int wordGap10ms = 0;      // extra pause after each word, in units of 10 ms
    bool punctuation = false; // speak punctuation marks
};

// An event as the engine's worker reports it, with its place in the request's audio.
struct SynthEvent {
    // The worker's own list, so that what comes over the pipe needs no translation.
    using Type = synthproto::EventType;
    Type type = Type::Word;
    std::int64_t sample = 0;       // frame offset from the start of the request's audio
    std::int32_t textPosition = 0; // 1-based code point position in the text handed over
    std::int32_t length = 0;       // the engine's length (unreliable for words)
    std::string name;              // mark name, audio source, or IPA phoneme
};

// One answer of a worker, in the order it came: the request it answers and what it is.
struct WorkerMessage {
    // Interleaved 16-bit PCM at sampleRate with channels.
    struct Audio {
        std::vector<std::int16_t> pcm;
        int sampleRate = kDefaultSampleRate;
        int channels = 1;
    };
    using Event = SynthEvent;
    // The request is over: every answer of it has come.
    struct Done {};
    // The request failed, and ends here as with Done. A decoded file that libsndfile does not
    // read at all is NotSoundFile, which the caller may then read as text; any other failure is
    // Failed.
    using ErrorKind = synthproto::ErrorKind;
    struct Error {
        ErrorKind kind = ErrorKind::Failed;
        std::string text; // a sentence for the user
    };
    // The worker is gone (it died, or hangs and was ended); no request's answer.
    struct Died {
        std::string text; // a sentence for the user
    };
    // Done first: a message made without a payload is one.
    using Payload = std::variant<Done, Audio, Event, Error, Died>;

    std::uint32_t requestId = 0;
    Payload payload;

    template <class Kind> bool is() const { return std::holds_alternative<Kind>(payload); }
    template <class Kind> Kind* as() { return std::get_if<Kind>(&payload); }
    template <class Kind> const Kind* as() const { return std::get_if<Kind>(&payload); }
    // Done or Error: the last answer of its request.
    bool endsRequest() const { return is<Done>() || is<Error>(); }
};

// The window process's end of the engines' workers: one client either speaks through one worker
// program, or (as start() makes it) through one worker per engine, each request going to the
// engine of its voice. Engine thread only (one caller).
class WorkerClient {
public:
    // The worker programs, the first engine's first. A worker is found beside the running
    // program (a build tree), else in the libexec folder of the install that holds the running
    // program (InstallLayout); the environment variable names another.
    struct Program {
        const char* name;        // "talvira-synth"
        const char* environment; // "TALVIRA_SYNTH"
        const char* engine;      // "espeak-ng", as its voices name their engine
        // Set for an engine whose worker is started only when one of its voices is first
        // needed: its voices, listed without the worker (none: the engine is left out).
        std::vector<VoiceInfo> (*listVoices)() = nullptr;
    };
    static const std::vector<Program>& programs();
    static std::string programPath(const Program& program);

    // How long a worker is given to start and send its voice list.
    static constexpr int kStartTimeoutMs = 10000;
    // Spawns every engine's worker but those started on first use, and waits for their voice
    // lists. Throws SpeechError with the reason when the first engine cannot start (the program
    // is missing, the engine cannot initialise, no answer in time); the voices of another engine
    // that cannot start are missing from the list.
    static std::unique_ptr<WorkerClient> start(int timeoutMs = kStartTimeoutMs);
    // The same for one program alone.
    static std::unique_ptr<WorkerClient> startProgram(const Program& program,
                                                      int timeoutMs = kStartTimeoutMs);
    // Spawns the workers now without waiting for them; the next start() adopts them. Reports
    // nothing: a worker that cannot start fails that start() with the reason.
    static void prestart();
    virtual ~WorkerClient() = default; // the worker is asked to quit, then killed

    virtual const std::vector<VoiceInfo>& voices() const = 0;
    // The rate the voice speaks at; the empty id is the first engine's default voice.
    virtual int sampleRate(const std::string& voiceId = {}) const = 0;

    // Speaks utf8 (SSML when ssml is set). Answers: Audio and Event messages in order, then
    // Done, or Error. A text past the pipe's frame limit (16 MB) throws SpeechError.
    virtual void speakText(std::uint32_t requestId, const std::string& utf8, bool ssml,
                           const SynthSettings& settings) = 0;
    // Decodes a sound file that libsndfile reads. Answers: Audio at the file's own rate and
    // channels, then Done; or Error of kind NotSoundFile (its text starting "not a sound
    // file") when libsndfile cannot read it (the caller then speaks it as text).
    virtual void decodeFile(std::uint32_t requestId, const std::string& path) = 0;
    // Stops the request within milliseconds; its Done still follows.
    virtual void cancel(std::uint32_t requestId) = 0;
    // The voice was chosen: an engine started on first use is started now, so that its first
    // Speak does not wait for it. One that cannot start is reported by that Speak.
    virtual void prepareVoice(const std::string& voiceId) { (void)voiceId; }

    // The next message, waiting up to timeoutMs (-1: without a limit); nullopt on timeout.
    // When the worker has died, Died with a description such as "The speech engine stopped
    // unexpectedly (signal 6)"; the client is then dead and a new one must be started.
    virtual std::optional<WorkerMessage> next(int timeoutMs) = 0;
    virtual bool alive() const = 0;
    virtual pid_t pid() const = 0;
    // Kills the worker at once (SIGKILL) and reaps it, for a worker that hangs; the client is
    // then dead and next() answers Died.
    virtual void terminate() = 0;
};

} // namespace talvira
