#pragma once

#include "platform/speech/engine/SegmentReader.h"
#include "platform/speech/engine/SpokenText.h"
#include "platform/speech/engine/VoicePlan.h"
#include "platform/speech/text/EngineText.h"
#include "platform/speech/workers/ParallelParts.h"
#include "platform/speech/workers/WorkerClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace talvira {

// The reader of a text spoken into a file in pieces that several workers synthesise at once
// (ParallelParts). The pieces' answers are read in text order, each piece a segment that
// starts at the stream byte where the one before it ended, and each is cut where the next
// begins, so that events and audio come out as from one worker.
// Thread rule: engine thread only (one owner, the SynthesisRun).
class PieceReader {
public:
    // Where a text is cut into pieces: alike for one worker and for many (each piece is spoken
    // by a fresh copy of its engine, and the same pieces are the same speech), at sentence
    // starts and at every run's start, each piece in the voice of its run. None for a text
    // with sounds (the stream's own worker decodes each where it stands) or without a cut.
    static std::vector<enginetext::Piece> piecesOf(const SpokenText& text, const VoicePlan& plan);

    PieceReader(std::vector<enginetext::Piece> pieces, bool ssml, SynthSettings settings,
                int workers, ParallelParts::WorkerFactory factory,
                ParallelParts::WorkerReturn giveBack = {});

    const enginetext::Piece& piece() const { return m_parts.piece(m_piece); }
    bool lastPiece() const { return m_piece + 1 >= m_parts.count(); }
    // The segment of the piece being read, after baseBytes of the stream.
    SegmentReader::Start segmentStart(std::int64_t baseBytes) const;
    // The next piece is read from now on.
    void nextPiece();

    // The next answer of the piece being read, waiting up to timeoutMs; nullopt on timeout.
    // Throws SpeechError with the reason once any worker has failed.
    std::optional<WorkerMessage> next(int timeoutMs);
    // Hands an answer of the piece to its segment, as far as the piece is the reader's own: a
    // piece's text runs on into the next piece's first sentence, and what comes after the cut
    // belongs to the next piece. False when the caller handles it as one worker's answer.
    bool takes(SegmentReader& segment, WorkerMessage& message);

private:
    ParallelParts m_parts;
    std::size_t m_piece = 0;                 // the one being read
    std::optional<std::int64_t> m_cutSample; // the frame where the next piece's audio begins
};

} // namespace talvira
