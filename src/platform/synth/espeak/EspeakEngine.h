#pragma once

// espeak-ng behind the worker core: its voices, and synthesis with its word, sentence, mark,
// play and phoneme events. espeak-ng is not re-entrant and its callback carries no context
// of ours, so a process holds one engine, used on the process's one thread.

#include "platform/synth/core/SpeechEngine.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
    double gainAt(int position) const;
    const short* scaled(const short* wav, int chunk, const void* events);

    WorkerCore* m_core = nullptr; // while speaking
    int m_sampleRate = 0;
    bool m_endSent = false;
    std::int64_t m_samplesSent = 0;
    std::u32string m_text; // the current request's text, for placing words
    // The gain the markup asks for from each text position on (<prosody volume>), which
    // espeak-ng 1.51 does not apply (and "silent" silences the rest of the text): the worker
    // scales the audio from each word on. Empty: the text asks for none.
    std::vector<std::pair<int, double>> m_gains;
    double m_gain = 1.0;
    std::vector<short> m_scaled;
    std::string m_keptVoice; // the voice loaded, when the last text left it unchanged
};

} // namespace talvira
