#pragma once

// Flite behind the worker core: its five US English voices, loaded when first used, and
// synthesis one utterance at a time with word, sentence, phoneme, mark and play events placed
// in the text handed in. Audio leaves as Flite makes it, so the first sound does not wait for
// the whole utterance and a cancel stops the synthesis itself. Flite keeps global state and is not
// known to be re-entrant: one engine per process, used on the process's one thread.

#include "platform/synth/core/SpeechEngine.h"
#include "platform/synth/flite/FliteText.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct cst_voice_struct;
struct cst_wave_struct;
struct cst_audio_streaming_info_struct;

namespace talvira {

class FliteEngine : public SpeechEngine {
public:
    Start initialise() override;
    void prepare(const synthproto::Message& request) override;
    void speak(const synthproto::Message& request, WorkerCore& core) override;

    // Each voice: its id (which also names its library and the function that makes it), its
    // description, and the voice once made.
    struct VoiceEntry {
        const char* id;
        const char* name;
        int sampleRate;     // what the voice's data was made at: Flite does not resample
        const char* gender; // the speaker's, as the voice's makers name them
        cst_voice_struct* voice = nullptr;
        float defaultF0 = 0;
    };

    // An event of an utterance, at its sample from the utterance's start.
    struct TimedEvent {
        std::int64_t sample;
        synthproto::EventType type;
        std::int32_t position;
        std::int32_t length;
        std::string name;
    };

private:
    VoiceEntry* voiceFor(const std::string& id);
    void speakPiece(const flitetext::Piece& piece, VoiceEntry*& voice, VoiceEntry& requested,
                    WorkerCore& core);
    VoiceEntry* voiceNamed(const std::string& name, const VoiceEntry& requested);
    void speakText(const flitetext::Piece& piece, VoiceEntry& voice, WorkerCore& core);
    // marks: those of the piece that stand between the utterance's words.
    void speakUtterance(const flitetext::Piece& piece, const flitetext::Utterance& part,
                        std::span<const flitetext::InlineMark> marks, VoiceEntry& voice,
                        WorkerCore& core, bool trimOpening, bool trimClosing);
    void sendSilence(int milliseconds, WorkerCore& core);
    void sayWhatCannotBeRead(const std::vector<flitetext::Piece>& pieces, const VoiceEntry& voice,
                             WorkerCore& core);

    struct Stream;
    static int onAudio(const cst_wave_struct* wave, int start, int size, int last,
                       cst_audio_streaming_info_struct* info) noexcept;
    bool streamAudio(Stream& s, const cst_wave_struct* wave, int start, int size, bool last);
    void placeEvents(Stream& s, const cst_wave_struct* wave);
    void sendEventsBefore(Stream& s, std::int64_t end, bool all);

    std::vector<VoiceEntry> m_voices;
    std::string m_voiceLoadFailure; // why the last voice asked for could not be made, if it was
    double m_stretch = 1.0;
    int m_rate = 16000; // the current voice's
    bool m_sentenceNext = true;
    bool m_trimOpening = false; // a pause asked for came last: the next text opens without its own
    bool m_trimClosing = false; // one comes next: the text ends without its own
    std::int64_t m_samplesSent = 0;
};

} // namespace talvira
