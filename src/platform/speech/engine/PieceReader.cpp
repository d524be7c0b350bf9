#include "platform/speech/engine/PieceReader.h"

#include "platform/speech/text/PhoneTables.h"

#include <algorithm>
#include <limits>

namespace talvira {

std::vector<enginetext::Piece> PieceReader::piecesOf(const SpokenText& text,
                                                     const VoicePlan& plan) {
    const PreparedText& prepared = text.prepared;
    if (!prepared.sounds.empty())
        return {};
    std::vector<int> cuts =
        ParallelParts::cutsFor(enginetext::untaggedSentenceStarts(prepared.utf8, prepared.ssml),
                               text.endIndex(), ParallelParts::kCutWorkers);
    // Each run is cut off from the next: another engine, or another rate, speaks that one.
    std::vector<int> runStarts;
    for (std::size_t r = 1; r < plan.runs().size(); ++r)
        runStarts.push_back(plan.runs()[r].from);
    cuts.insert(cuts.end(), runStarts.begin(), runStarts.end());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (cuts.empty())
        return {};
    std::vector<enginetext::Piece> pieces =
        enginetext::cutAt(prepared.utf8, prepared.ssml, cuts, text.sentences, runStarts);
    for (enginetext::Piece& piece : pieces)
        piece.voiceId = plan.runAt(piece.from).voiceId;
    return pieces;
}

PieceReader::PieceReader(std::vector<enginetext::Piece> pieces, bool ssml, SynthSettings settings,
                         int workers, ParallelParts::WorkerFactory factory,
                         ParallelParts::WorkerReturn giveBack)
    : m_parts(std::move(pieces), ssml, std::move(settings), workers, std::move(factory),
              std::move(giveBack)) {}

SegmentReader::Start PieceReader::segmentStart(std::int64_t baseBytes) const {
    const enginetext::Piece& p = piece();
    SegmentReader::Start start;
    start.requestId = static_cast<std::uint32_t>(m_piece + 1);
    start.startIndex = p.from;
    start.prefix = p.prefixCodePoints;
    start.voiceId = p.voiceId;
    if (!lastPiece())
        start.endIndex = p.to;
    start.baseBytes = baseBytes;
    return start;
}

void PieceReader::nextPiece() {
    ++m_piece;
    m_cutSample.reset();
}

std::optional<WorkerMessage> PieceReader::next(int timeoutMs) {
    return m_parts.next(m_piece, timeoutMs);
}

bool PieceReader::takes(SegmentReader& segment, WorkerMessage& message) {
    const SynthEvent* event = message.as<WorkerMessage::Event>();
    if (m_cutSample) {
        // The last phoneme before the cut lasts until the next piece's first and names it, as
        // within one text: the piece ends once that one has come.
        if (event && event->type == SynthEvent::Type::Phoneme && segment.holdsPhoneme())
            segment.endHeldPhoneme(event->sample, event->name);
        if (auto* audio = message.as<WorkerMessage::Audio>()) {
            const std::size_t channels = static_cast<std::size_t>(std::max(1, audio->channels));
            const std::int64_t room = std::max<std::int64_t>(0, *m_cutSample - segment.framesIn());
            audio->pcm.resize(
                std::min(audio->pcm.size(), static_cast<std::size_t>(room) * channels));
            if (!audio->pcm.empty())
                segment.onAudio(*audio);
        }
        if ((segment.framesIn() >= *m_cutSample && !segment.holdsPhoneme()) ||
            message.endsRequest())
            segment.onDone();
        return true;
    }
    if (event &&
        (event->type == SynthEvent::Type::Word || event->type == SynthEvent::Type::Sentence) &&
        segment.textIndex(event->textPosition) >= segment.endIndex()) {
        // A Sentence event can come before the pause it starts: only the word cuts.
        if (event->type == SynthEvent::Type::Sentence)
            return true;
        m_cutSample = event->sample;
        if (segment.framesIn() >= *m_cutSample && !segment.holdsPhoneme())
            segment.onDone();
        return true;
    }
    // The pauses a piece opens with (a text's start, the voice entered and left again) are
    // not in the whole text's speech.
    return !piece().opensRun && event && event->type == SynthEvent::Type::Phoneme &&
           event->sample == 0 && !segment.holdsPhoneme() &&
           phones::phoneId(event->name) == phones::kSilence;
}

} // namespace talvira
