#pragma once

// Festival behind the worker core: the installed Festival voices, each loaded when first spoken
// with, and synthesis one utterance at a time with word, sentence, phoneme and mark events read
// from the utterance's Token and Segment relations and placed in the text handed in. Festival
// takes no marks and none of our markup: the markup is taken apart as for Flite. Festival's
// Scheme interpreter is global, not re-entrant, and ends the process on errors it cannot
// return from: one engine per process, used on the process's one thread.

#include "platform/synth/core/SpeechEngine.h"
#include "platform/synth/festivalvoices/FestivalVoices.h"
#include "platform/synth/flite/FliteText.h"
#include "platform/synth/pieces/PiecePlayer.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvira {

class FestivalEngine : public SpeechEngine, private PiecePlayer {
public:
    FestivalEngine();
    Start initialise() override;
    void prepare(const synthproto::Speak& request) override;
    void speak(const synthproto::Speak& request, WorkerCore& core) override;

    using TimedEvent = PiecePlayer::TimedEvent;

private:
    const festivalvoices::Voice* find(const std::string& id) const;
    const festivalvoices::Voice* requestedVoice(const std::string& id) const;
    // Makes voice Festival's current one, loading its data the first time; false (with
    // m_failure) when Festival cannot.
    bool select(const festivalvoices::Voice& voice);
    bool switchVoice(const std::string& name, WorkerCore& core) override;
    bool speakUtterance(const flitetext::Piece& piece, const flitetext::Utterance& part,
                        std::span<const flitetext::InlineMark> marks, bool trimOpening,
                        bool trimClosing, WorkerCore& core) override;
    void noteUnsupported(const std::string& what, WorkerCore& core);
    // Sets the piece's rate and pitch on the current voice; false when Festival refuses.
    bool applyProsody(const flitetext::Piece& piece, WorkerCore& core);
    // Sends total samples from skip, each event before the audio it stands in; false when
    // the request was cancelled on the way.
    bool send(const std::vector<std::int16_t>& samples, const std::vector<TimedEvent>& events,
              std::int64_t skip, std::int64_t total, WorkerCore& core);

    // How the current voice's pitch is moved: by the HTS engine's half tones, the mean of its
    // linear-regression targets or of its general targets, its lowest pitch, or not at all (a
    // unit-selection voice speaks its recordings' pitch).
    enum class PitchControl { HalfTones, LinearTargets, GeneralTargets, LowestPitch, None };

    std::vector<festivalvoices::Voice> m_voices;
    const festivalvoices::Voice* m_current = nullptr;   // Festival's current voice
    const festivalvoices::Voice* m_requested = nullptr; // the request's voice
    std::string m_failure;
    std::vector<std::string> m_unsupportedNoted; // this request's, each logged once
    PitchControl m_pitchControl = PitchControl::None;
};

} // namespace talvira
