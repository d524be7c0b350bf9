#include "platform/speech/engine/SynthesisRun.h"

#include "platform/speech/engine/EventClock.h"

// A text spoken into a file, in pieces that several workers synthesise at once, read by the
// PieceReader; what it does not take of a piece's answers goes the way of one worker's
// (dispatch).

namespace talvira {

namespace {

constexpr int kPiecePollMs = 4;
// Converted audio gathered before it is written: the pieces wait in memory already, so the
// writer keeps up with them instead of holding a whole piece twice.
constexpr std::size_t kWriteBytes = 256 * 1024;

} // namespace

bool SynthesisRun::startPieces() {
    Stream& st = *m_stream;
    std::vector<enginetext::Piece> pieces = PieceReader::piecesOf(st.text, st.plan);
    if (pieces.empty())
        return false;
    const int workers = ParallelParts::workersFor(st.text.sentences.size());
    const WorkerClient::Program* program = st.plan.piecesProgram(m_worker.get());
    m_pieces = std::make_unique<PieceReader>(
        std::move(pieces), st.text.prepared.ssml, settings(st.request.voiceId), workers,
        [spares = m_spares, program]() -> std::unique_ptr<WorkerClient> {
            if (auto spare = spares->take(program))
                return spare;
            return program ? WorkerClient::startProgram(*program) : WorkerClient::start();
        },
        [spares = m_spares, program](std::unique_ptr<WorkerClient> worker,
                                     std::optional<std::uint32_t> tail) {
            spares->giveBack(std::move(worker), program, tail);
        });
    startPiece();
    return true;
}

void SynthesisRun::startPiece() {
    Stream& st = *m_stream;
    // Audio converted but not yet written comes before this piece's.
    const auto unwritten = static_cast<std::int64_t>(st.pending.unwritten());
    const SegmentReader::Start start = m_pieces->segmentStart(streamBytes() + unwritten);
    st.reader->start(start);
    // Made now, not at the first audio: the events before it need their place in the stream.
    if (m_worker)
        st.reader->convertFrom(m_worker->sampleRate(start.voiceId));
    m_clock.setHeardTextIndex(start.startIndex);
    updateReleaseLimit();
}

bool SynthesisRun::advancePieces() {
    Stream& st = *m_stream;
    const std::size_t unwritten = st.pending.unwritten();
    if (!st.reader->isDone() && unwritten < kWriteBytes) {
        if (readPieces(unwritten > 0 ? 0 : kPiecePollMs) || unwritten == 0)
            return true;
    }
    if (unwritten > 0) {
        writeSome();
        return true;
    }
    return !st.reader->isDone();
}

bool SynthesisRun::readPieces(int timeoutMs) {
    std::optional<WorkerMessage> message;
    try {
        message = m_pieces->next(timeoutMs);
    } catch (const SpeechError& err) {
        m_pieces.reset();
        fail(err.what());
        return true;
    }
    if (!message)
        return false;
    if (!m_pieces->takes(*m_stream->reader, *message))
        dispatch(*message);
    if (!m_stream || !m_pieces)
        return true;
    if (m_stream->reader->isDone() && !m_pieces->lastPiece()) {
        m_pieces->nextPiece();
        startPiece();
    }
    updateReleaseLimit();
    return true;
}

} // namespace talvira
