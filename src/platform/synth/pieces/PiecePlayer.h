#pragma once

// A request's text as the pieces its markup was taken apart into (flitetext::splitMarkup),
// played in turn by an engine that knows no markup: marks and sound references become events
// where they stand, a pause asked for becomes silence, a voice change goes to the engine, and
// each text piece is cut into utterances for the engine to speak, with the marks inside it
// handed to the utterance they fall in. Shared by the workers of the engines that take no
// markup (Flite, Festival); the engine is the one that derives from it. The worker's one thread.

#include "platform/synth/flite/FliteText.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvira {

class WorkerCore;

class PiecePlayer {
public:
    virtual ~PiecePlayer() = default;

    // Where a pause asked for stands beside an utterance, the utterance's own pause before or
    // after its sounds is left out but for this much.
    static constexpr int kKeptPauseMs = 2;

    // An event of an utterance, at its sample from the utterance's start.
    struct TimedEvent {
        std::int64_t sample;
        synthproto::EventType type;
        std::int32_t position;
        std::int32_t length;
        std::string name;
    };

protected:
    // blockSamples: the longest stretch of a pause sent at once (a cancel is read after each);
    // reader: whose reader of text the utterances are cut as (Flite's ends them at sentence
    // ends, colons, question and exclamation marks).
    explicit PiecePlayer(std::size_t blockSamples,
                         flitetext::Reader reader = flitetext::Reader::Flite)
        : m_blockSamples(blockSamples), m_reader(reader) {}

    // Plays pieces into core at m_rate (which the engine sets first, and may change as it
    // speaks), then sends the End event, unless the request was cancelled or failed.
    void play(const std::vector<flitetext::Piece>& pieces, const synthproto::Speak& request,
              WorkerCore& core);

    // The markup's voice from here on (empty: the request's own); false when the request
    // failed (the engine has sent its error), which ends the playing.
    virtual bool switchVoice(const std::string& name, WorkerCore& core) = 0;
    // Speaks one utterance of a text piece, with marks, those of the piece that stand between
    // its words. trimOpening: a pause asked for came just before, so the utterance leaves out
    // its opening pause; trimClosing: one comes just after, and it leaves out its closing pause.
    // False when the request failed (its error sent) or was cancelled.
    virtual bool speakUtterance(const flitetext::Piece& piece, const flitetext::Utterance& part,
                                std::span<const flitetext::InlineMark> marks, bool trimOpening,
                                bool trimClosing, WorkerCore& core) = 0;

    // Where the request's rate puts a word's length against the normal rate: the factor the
    // engine's durations are stretched by.
    double m_stretch = 1.0;
    int m_rate = 16000;             // the sample rate the audio is sent at
    std::int64_t m_samplesSent = 0; // of the request so far
    bool m_failed = false;          // the request failed: nothing more is played

private:
    void playPiece(const flitetext::Piece& piece, WorkerCore& core);
    void playText(const flitetext::Piece& piece, WorkerCore& core);
    void sendSilence(int milliseconds, WorkerCore& core);

    std::size_t m_blockSamples;
    flitetext::Reader m_reader;
    bool m_sentenceNext = true;
    bool m_trimOpening = false; // a pause asked for came last: the next text opens without its own
    bool m_trimClosing = false; // one comes next: the text ends without its own
};

} // namespace talvira
