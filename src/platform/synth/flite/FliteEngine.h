#pragma once

// Flite behind the worker core: its five US English voices, loaded when first used, and
// synthesis one utterance at a time with word, sentence, phoneme, mark and play events placed
// in the text handed in. Audio leaves as Flite makes it, so the first sound does not wait for
// the whole utterance and a cancel stops the synthesis itself. Flite keeps global state and is not
// known to be re-entrant: one engine per process, used on the process's one thread.

#include "platform/synth/core/SpeechEngine.h"
#include "platform/synth/flite/FliteText.h"
#include "platform/synth/pieces/PiecePlayer.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct cst_voice_struct;
struct cst_wave_struct;
struct cst_audio_streaming_info_struct;

namespace talvira {

class FliteEngine : public SpeechEngine, private PiecePlayer {
public:
    FliteEngine();
    Start initialise() override;
    void prepare(const synthproto::Speak& request) override;
    void speak(const synthproto::Speak& request, WorkerCore& core) override;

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

    using TimedEvent = PiecePlayer::TimedEvent;

private:
    VoiceEntry* voiceFor(const std::string& id);
    VoiceEntry* voiceNamed(const std::string& name, const VoiceEntry& requested);
    bool switchVoice(const std::string& name, WorkerCore& core) override;
    bool speakUtterance(const flitetext::Piece& piece, const flitetext::Utterance& part,
                        std::span<const flitetext::InlineMark> marks, bool trimOpening,
                        bool trimClosing, WorkerCore& core) override;
    void sayWhatCannotBeRead(const std::vector<flitetext::Piece>& pieces, const VoiceEntry& voice,
                             WorkerCore& core);

    struct Stream;
    static int onAudio(const cst_wave_struct* wave, int start, int size, int last,
                       cst_audio_streaming_info_struct* info) noexcept;
    bool streamAudio(Stream& s, const cst_wave_struct* wave, int start, int size, bool last);
    void placeEvents(Stream& s, const cst_wave_struct* wave);
    void sendEventsBefore(Stream& s, std::int64_t end, bool all);

    std::vector<VoiceEntry> m_voices;
    std::string m_voiceLoadFailure;    // why the last voice asked for could not be made, if it was
    VoiceEntry* m_requested = nullptr; // the request's voice
    VoiceEntry* m_speaking = nullptr;  // the voice speaking, which markup may change
};

} // namespace talvira
