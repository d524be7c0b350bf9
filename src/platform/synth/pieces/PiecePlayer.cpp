#include "platform/synth/pieces/PiecePlayer.h"

#include "platform/synth/core/WorkerCore.h"

#include <algorithm>

namespace talvira {

using flitetext::Piece;
using flitetext::Utterance;
using synthproto::EventType;

namespace {
constexpr double kBaseWpm = 175.0;
} // namespace

void PiecePlayer::play(const std::vector<Piece>& pieces, const synthproto::Speak& request,
                       WorkerCore& core) {
    // The rate arrives in words per minute with a word gap; a word then lasts
    // 60/wpm + gap seconds, against 60/175 at the normal rate.
    const double wordSeconds =
        60.0 / std::max(1, request.wordsPerMinute) + std::max(0, request.wordGap10ms) / 100.0;
    m_stretch = wordSeconds / (60.0 / kBaseWpm);
    m_samplesSent = 0;
    m_sentenceNext = true;
    m_failed = false;
    m_trimOpening = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (core.poll() || m_failed)
            return;
        // A pause asked for lasts as long as asked: the closing pause of the text before it and
        // the opening pause of the text after it are left out (they added some 0.3 s to it).
        std::size_t next = i + 1;
        while (next < pieces.size() && pieces[next].kind == Piece::Kind::Mark)
            ++next;
        m_trimClosing = next < pieces.size() && pieces[next].kind == Piece::Kind::Break &&
                        pieces[next].milliseconds > 0;
        const Piece& piece = pieces[i];
        playPiece(request.punctuation ? flitetext::spellPunctuation(piece) : piece, core);
        if (piece.kind == Piece::Kind::Break && piece.milliseconds > 0)
            m_trimOpening = true;
        else if (piece.kind == Piece::Kind::Text)
            m_trimOpening = false;
    }
    if (!core.cancelled() && !m_failed)
        core.sendEvent(EventType::End, m_samplesSent, 0);
}

void PiecePlayer::playPiece(const Piece& piece, WorkerCore& core) {
    switch (piece.kind) {
    case Piece::Kind::Voice:
        if (!switchVoice(piece.name, core))
            m_failed = true;
        return;
    case Piece::Kind::Mark:
        core.sendEvent(EventType::Mark, m_samplesSent, 0, 0, piece.name);
        return;
    case Piece::Kind::Audio:
        core.sendEvent(EventType::Play, m_samplesSent, 0, 0, piece.name);
        return;
    case Piece::Kind::Break:
        sendSilence(piece.milliseconds, core);
        if (piece.sentenceBoundary)
            m_sentenceNext = true;
        return;
    case Piece::Kind::Text:
        playText(piece, core);
        // A text piece ends where markup cuts it; the sentence goes on after the markup.
        m_sentenceNext = flitetext::endsSentence(piece.text, m_sentenceNext);
        return;
    }
}

// A mark before an utterance's first word or after its last is raised between the utterances,
// as between pieces; one between its words goes with the utterance, to be raised where they
// meet in its audio.
void PiecePlayer::playText(const Piece& piece, WorkerCore& core) {
    const auto& marks = piece.marks;
    std::size_t next = 0;
    const auto raiseUpTo = [&](std::size_t at) {
        for (; next < marks.size() && marks[next].at <= at; ++next)
            core.sendEvent(EventType::Mark, m_samplesSent, 0, 0, marks[next].name);
    };
    const std::vector<Utterance> parts =
        flitetext::utterances(piece.text, m_sentenceNext, m_reader);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Utterance& u = parts[i];
        if (core.poll())
            return;
        const auto [first, last] = flitetext::spokenPart(piece.text, u);
        raiseUpTo(first);
        std::size_t inside = next;
        while (inside < marks.size() && marks[inside].at < last)
            ++inside;
        if (!speakUtterance(piece, u, std::span(marks).subspan(next, inside - next),
                            i == 0 && m_trimOpening, i + 1 == parts.size() && m_trimClosing, core))
            return;
        next = inside;
    }
    if (!core.cancelled())
        raiseUpTo(std::u32string::npos);
}

void PiecePlayer::sendSilence(int milliseconds, WorkerCore& core) {
    std::int64_t left = static_cast<std::int64_t>(milliseconds) * m_rate / 1000;
    const std::vector<std::int16_t> zeros(m_blockSamples, 0);
    while (left > 0 && !core.poll()) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(m_blockSamples)));
        core.sendAudio(m_rate, zeros.data(), n);
        m_samplesSent += static_cast<std::int64_t>(n);
        left -= static_cast<std::int64_t>(n);
    }
}

} // namespace talvira
