#include "platform/speech/engine/SynthesisRun.h"

#include "platform/speech/engine/EventClock.h"
#include "platform/speech/text/PhoneTables.h"

#include <algorithm>

// A text spoken into a file, in pieces that several workers synthesise at once. The pieces'
// answers are read in text order through the same path as one worker's (dispatch), each
// piece a segment that starts at the stream byte where the one before it ended.

namespace talvira {

using synthesis::Segment;
using synthesis::Stream;

namespace {

constexpr int kPiecePollMs = 4;
// Converted audio gathered before it is written: the pieces wait in memory already, so the
// writer keeps up with them instead of holding a whole piece twice.
constexpr std::size_t kWriteBytes = 256 * 1024;

} // namespace

bool SynthesisRun::startPieces() {
    Stream& st = *m_stream;
    // A sound is decoded where it stands, by the stream's own worker.
    if (!st.prepared.sounds.empty())
        return false;
    // Cut alike for one worker and for many: each piece is spoken by a fresh copy of its
    // engine, and the same pieces are the same speech.
    const int workers = ParallelParts::workersFor(st.sentences.size());
    const int length = static_cast<int>(st.prepared.utf16Offset.size()) - 1;
    std::vector<int> cuts = ParallelParts::cutsFor(
        enginetext::untaggedSentenceStarts(st.prepared.utf8, st.prepared.ssml), length,
        ParallelParts::kCutWorkers);
    // Each run is cut off from the next: another engine, or another rate, speaks that one.
    std::vector<int> runStarts;
    for (std::size_t r = 1; r < st.runs.size(); ++r)
        runStarts.push_back(st.runs[r].from);
    cuts.insert(cuts.end(), runStarts.begin(), runStarts.end());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.empty())
        return false;
    std::vector<enginetext::Piece> pieces =
        enginetext::cutAt(st.prepared.utf8, st.prepared.ssml, cuts, st.sentences, runStarts);
    for (enginetext::Piece& piece : pieces)
        piece.voiceId = runAt(piece.from).voiceId;
    const WorkerClient::Program* program = piecesProgram();
    m_pieces = std::make_unique<ParallelParts>(
        std::move(pieces), st.prepared.ssml, settings(st.request.voiceId), workers,
        [spares = m_spares, program]() -> std::unique_ptr<WorkerClient> {
            if (auto spare = spares->take(program))
                return spare;
            return program ? WorkerClient::startProgram(*program) : WorkerClient::start();
        },
        [spares = m_spares, program](std::unique_ptr<WorkerClient> worker) {
            spares->giveBack(std::move(worker), program);
        });
    m_piece = 0;
    startPiece();
    return true;
}

// The pieces' workers run one engine's program alone when all the runs are in that engine (a
// request never leaves the engine of the voice it names), every engine's otherwise (nullptr).
const WorkerClient::Program* SynthesisRun::piecesProgram() const {
    const std::vector<WorkerClient::Program>& programs = WorkerClient::programs();
    if (!m_worker)
        return &programs.front();
    const std::string engine = engineOf(m_stream->runs.front().voiceId);
    for (const synthesis::Run& run : m_stream->runs)
        if (engineOf(run.voiceId) != engine)
            return nullptr;
    const auto program =
        std::find_if(programs.begin(), programs.end(),
                     [&](const WorkerClient::Program& p) { return engine == p.engine; });
    return program != programs.end() ? &*program : nullptr;
}

void SynthesisRun::startPiece() {
    Stream& st = *m_stream;
    // Audio converted but not yet written comes before this piece's.
    const auto unwritten = static_cast<std::int64_t>(st.pending.size() - st.pendingAt);
    const enginetext::Piece& piece = m_pieces->piece(m_piece);
    st.segment = Segment{};
    Segment& seg = st.segment;
    seg.requestId = static_cast<std::uint32_t>(m_piece + 1);
    seg.startIndex = piece.from;
    seg.prefix = piece.prefixCodePoints;
    seg.voiceId = piece.voiceId;
    // Made now, not at the first audio: the events before it need their place in the stream.
    if (m_worker) {
        seg.inRate = m_worker->sampleRate(seg.voiceId);
        seg.converter = std::make_unique<Converter>(seg.inRate, 1, m_output->format());
        seg.converter->setGain(m_volume / 100.0);
    }
    if (m_piece + 1 < m_pieces->count())
        seg.endIndex = piece.to;
    seg.baseBytes = streamBytes() + unwritten;
    m_clock.setHeardTextIndex(piece.from);
    updateReleaseLimit();
}

bool SynthesisRun::advancePieces() {
    Stream& st = *m_stream;
    const std::size_t unwritten = st.pending.size() - st.pendingAt;
    if (!st.segment.done && unwritten < kWriteBytes) {
        if (readPieces(unwritten > 0 ? 0 : kPiecePollMs) || unwritten == 0)
            return true;
    }
    if (unwritten > 0) {
        writeSome();
        return true;
    }
    return !st.segment.done;
}

bool SynthesisRun::readPieces(int timeoutMs) {
    std::optional<WorkerMessage> message;
    try {
        message = m_pieces->next(m_piece, timeoutMs);
    } catch (const SpeechError& err) {
        m_pieces.reset();
        fail(err.what());
        return true;
    }
    if (!message)
        return false;
    dispatchPiece(*message);
    if (!m_stream || !m_pieces)
        return true;
    if (m_stream->segment.done && m_piece + 1 < m_pieces->count()) {
        ++m_piece;
        startPiece();
    }
    updateReleaseLimit();
    return true;
}

// A piece's text runs on into the next piece's first sentence: its audio ends where the first
// word of that sentence begins, and what comes after belongs to the next piece.
void SynthesisRun::dispatchPiece(WorkerMessage& message) {
    Segment& seg = m_stream->segment;
    if (seg.cutSample) {
        // The last phoneme before the cut lasts until the next piece's first and names it, as
        // within one text: the piece ends once that one has come.
        if (message.kind == WorkerMessage::Kind::Event &&
            message.event.type == SynthEvent::Type::Phoneme && seg.heldPhoneme) {
            emitPhoneme(*seg.heldPhoneme, message.event.sample, message.event.name);
            seg.heldPhoneme.reset();
        }
        if (message.kind == WorkerMessage::Kind::Audio) {
            const std::size_t channels = static_cast<std::size_t>(std::max(1, message.channels));
            const std::int64_t room = std::max<std::int64_t>(0, *seg.cutSample - seg.inFrames);
            message.pcm.resize(
                std::min(message.pcm.size(), static_cast<std::size_t>(room) * channels));
            if (!message.pcm.empty())
                onAudio(message);
        }
        if ((seg.inFrames >= *seg.cutSample && !seg.heldPhoneme) ||
            message.kind == WorkerMessage::Kind::Done || message.kind == WorkerMessage::Kind::Error)
            onDone();
        return;
    }
    if (message.kind == WorkerMessage::Kind::Event &&
        (message.event.type == SynthEvent::Type::Word ||
         message.event.type == SynthEvent::Type::Sentence) &&
        textIndex(message.event.textPosition) >= seg.endIndex) {
        // A Sentence event can come before the pause it starts: only the word cuts.
        if (message.event.type == SynthEvent::Type::Sentence)
            return;
        seg.cutSample = message.event.sample;
        if (seg.inFrames >= *seg.cutSample && !seg.heldPhoneme)
            onDone();
        return;
    }
    // The pauses a piece opens with (a text's start, the voice entered and left again) are
    // not in the whole text's speech.
    if (!m_pieces->piece(m_piece).opensRun && message.kind == WorkerMessage::Kind::Event &&
        message.event.type == SynthEvent::Type::Phoneme && message.event.sample == 0 &&
        !seg.heldPhoneme && phones::phoneId(message.event.name) == phones::kSilence)
        return;
    dispatch(message);
}

} // namespace talvira
