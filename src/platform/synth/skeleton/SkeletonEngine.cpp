#include "platform/synth/skeleton/SkeletonEngine.h"

#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/core/WorkerText.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace talvira {

using flitetext::Piece;
using synthproto::EventType;

namespace {

constexpr double kNormalWordSeconds = 60.0 / 175; // a word at the normal rate
constexpr double kToneHz = 220;
constexpr double kToneLevel = 0.3;     // of full scale
constexpr double kToneShare = 0.75;    // of a word's time; the rest is the pause after it
constexpr double kChunkSeconds = 0.02; // audio goes out, and a cancel is looked for, this often
constexpr auto kChunkSamples =
    static_cast<std::size_t>(kChunkSeconds * SkeletonEngine::kSampleRate);

} // namespace

SkeletonEngine::SkeletonEngine() : PiecePlayer(kChunkSamples) {}

SpeechEngine::Start SkeletonEngine::initialise() {
    // A real engine starts its library here and lists its voices; when that fails it returns the
    // reason in error (and must not exit: the hello carries it to the window).
    Start start;
    start.engine = "Skeleton";
    start.sampleRate = kSampleRate;
    start.voices.push_back({"skeleton", "Skeleton (tones)", "en", kSampleRate, "", 0});
    return start;
}

void SkeletonEngine::speak(const synthproto::Speak& request, WorkerCore& core) {
    if (!request.voiceId.empty() && request.voiceId != "skeleton") {
        core.sendError(request.requestId, "The voice " + request.voiceId + " cannot be loaded");
        return;
    }
    // Everything of the request is set afresh (the player sets its own): nothing of the last
    // request may linger. A real engine sets its library's voice and rate here.
    m_rate = kSampleRate;
    // The library would not read SSML: the worker's own reader takes it apart into texts (each
    // character with its position in the request's text), marks and pauses, and the player
    // plays them, raising the marks and pauses itself and handing over each text's utterances.
    play(flitetext::splitMarkup(workertext::decodeUtf8(request.text), request.ssml), request, core);
}

bool SkeletonEngine::switchVoice(const std::string& /*name*/, WorkerCore& /*core*/) {
    return true; // one voice: a <voice> element changes nothing
}

bool SkeletonEngine::speakUtterance(const Piece& piece, const flitetext::Utterance& part,
                                    std::span<const flitetext::InlineMark> marks,
                                    bool /*trimOpening*/, bool /*trimClosing*/, WorkerCore& core) {
    // A real engine hands its library the utterance's text and places the events it reports
    // in it; it leaves out the pause its utterances open or close with when told to trim it.
    const std::u32string& text = piece.text;
    const auto [first, last] = flitetext::spokenPart(text, part);
    auto mark = marks.begin();
    bool sentence = part.startsSentence;
    std::size_t i = first;
    while (i < last) {
        while (i < last && flitetext::isSpace(text[i]))
            ++i;
        const std::size_t begin = i;
        while (i < last && !flitetext::isSpace(text[i]))
            ++i;
        // A mark stands before the word that follows it. Events go out before the audio they
        // stand in, at the sample where it starts, with the position in the request's text of
        // the word's first character.
        for (; mark != marks.end() && mark->at <= begin; ++mark)
            core.sendEvent(EventType::Mark, m_samplesSent, 0, 0, mark->name);
        const std::int32_t position = piece.position[begin];
        const auto length = static_cast<std::int32_t>(i - begin);
        if (sentence)
            core.sendEvent(EventType::Sentence, m_samplesSent, position, length);
        sentence = false;
        core.sendEvent(EventType::Word, m_samplesSent, position, length);
        core.sendEvent(EventType::Phoneme, m_samplesSent, position, length, "ə");
        const double seconds = kNormalWordSeconds * m_stretch / piece.rate;
        if (!sendTone(seconds * kToneShare, kToneLevel * piece.volume, piece.pitch, core))
            return false;
        core.sendEvent(EventType::Phoneme, m_samplesSent, position, length, "_");
        if (!sendTone(seconds * (1 - kToneShare), 0.0, 1.0, core))
            return false;
    }
    // One inside the last word comes after it.
    for (; mark != marks.end(); ++mark)
        core.sendEvent(EventType::Mark, m_samplesSent, 0, 0, mark->name);
    return true;
}

bool SkeletonEngine::sendTone(double seconds, double level, double pitch, WorkerCore& core) {
    const auto total = static_cast<std::int64_t>(seconds * kSampleRate);
    std::vector<std::int16_t> pcm;
    for (std::int64_t done = 0; done < total; done += std::int64_t{kChunkSamples}) {
        // A real engine polls between its library's chunks, as here between ours.
        if (core.poll())
            return false;
        pcm.resize(static_cast<std::size_t>(std::min<std::int64_t>(kChunkSamples, total - done)));
        for (std::size_t k = 0; k < pcm.size(); ++k) {
            const double t = static_cast<double>(done + static_cast<std::int64_t>(k)) / kSampleRate;
            const double v =
                std::clamp(level * std::sin(2 * std::numbers::pi * kToneHz * pitch * t), -1.0, 1.0);
            pcm[k] = static_cast<std::int16_t>(std::lround(v * 32767));
        }
        core.sendAudio(kSampleRate, pcm.data(), pcm.size());
        m_samplesSent += static_cast<std::int64_t>(pcm.size());
    }
    return !core.poll();
}

} // namespace talvira
