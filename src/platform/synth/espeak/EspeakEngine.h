#pragma once

// espeak-ng behind the worker core: its voices, and synthesis with its word, sentence, mark,
// play and phoneme events. espeak-ng is not re-entrant and its callback carries no context
// of ours, so a process holds one engine, used on the process's one thread.

#include "platform/synth/core/SpeechEngine.h"

#include <cstdint>
#include <string>

namespace talvira {

class EspeakEngine : public SpeechEngine {
public:
    EspeakEngine();
    Start initialise() override;
    void prepare(const synthproto::Speak& request) override;
    void speak(const synthproto::Speak& request, WorkerCore& core) override;

    // Called from espeak-ng's synth callback; true asks espeak-ng to stop.
    bool onSynthChunk(const short* wav, int samples, const void* events) noexcept;

private:
    bool loadVoice(const synthproto::Speak& request);
    int wordStart(int position) const;

    WorkerCore* m_core = nullptr; // while speaking
    int m_sampleRate = 0;
    bool m_endSent = false;
    std::int64_t m_samplesSent = 0;
    std::u32string m_text;   // the current request's text, for placing words
    std::string m_keptVoice; // the voice loaded, when the last text left it unchanged
};

} // namespace talvira
