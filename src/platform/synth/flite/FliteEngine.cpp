#include "platform/synth/flite/FliteEngine.h"

#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/core/WorkerText.h"
#include "platform/synth/flite/FlitePhones.h"

#include <flite.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>

extern "C" {
cst_voice* register_cmu_us_kal(const char* voxdir);
cst_voice* register_cmu_us_kal16(const char* voxdir);
cst_voice* register_cmu_us_awb(const char* voxdir);
cst_voice* register_cmu_us_rms(const char* voxdir);
cst_voice* register_cmu_us_slt(const char* voxdir);
}

namespace talvira {

using flitetext::Piece;
using flitetext::Utterance;
using synthproto::EventType;
using synthproto::Message;

namespace {

constexpr char kDefaultVoice[] = "cmu_us_slt";
constexpr double kBaseWpm = 175.0;
// Audio goes out in blocks this long (at 16 kHz, 64 ms), with a look at the request pipe
// between them, so a cancel stops the audio at once.
constexpr std::size_t kBlockSamples = 1024;

} // namespace

SpeechEngine::Start FliteEngine::initialise() {
    flite_init();
    m_voices = {
        {"cmu_us_awb", "AWB (Flite, English America)", 16000, register_cmu_us_awb},
        {"cmu_us_kal", "Kal (Flite, English America)", 8000, register_cmu_us_kal},
        {"cmu_us_kal16", "Kal 16 kHz (Flite, English America)", 16000, register_cmu_us_kal16},
        {"cmu_us_rms", "RMS (Flite, English America)", 16000, register_cmu_us_rms},
        {"cmu_us_slt", "SLT (Flite, English America)", 16000, register_cmu_us_slt},
    };
    Start start;
    start.engine = "Flite";
    start.sampleRate = 16000;
    for (const VoiceEntry& v : m_voices)
        start.voices.push_back({v.id, v.name, "en-us", v.sampleRate});
    return start;
}

FliteEngine::VoiceEntry* FliteEngine::voiceFor(const std::string& id) {
    const std::string wanted = id.empty() ? kDefaultVoice : id;
    for (VoiceEntry& v : m_voices) {
        if (v.id != wanted)
            continue;
        if (!v.voice) {
            // The voices are compiled into their libraries: making one reads no files.
            v.voice = v.make(nullptr);
            if (v.voice)
                v.defaultF0 =
                    flite_get_param_float(v.voice->features, "int_f0_target_mean", 100.0f);
        }
        return v.voice ? &v : nullptr;
    }
    return nullptr;
}

void FliteEngine::speak(const Message& request, WorkerCore& core) {
    VoiceEntry* voice = voiceFor(request.voiceId);
    if (!voice) {
        core.sendError(request.requestId, "The voice " + request.voiceId + " cannot be loaded");
        return;
    }
    // The rate arrives as espeak-ng's words per minute and word gap; a word then lasts
    // 60/wpm + gap seconds, against 60/175 at the normal rate.
    const double wordSeconds =
        60.0 / std::max(1, request.wordsPerMinute) + std::max(0, request.wordGap10ms) / 100.0;
    m_stretch = wordSeconds / (60.0 / kBaseWpm);
    m_samplesSent = 0;
    m_sentenceNext = true;
    m_rate = voice->sampleRate;
    const auto pieces = flitetext::splitMarkup(workertext::decodeUtf8(request.text), request.ssml);
    VoiceEntry* current = voice;
    for (const Piece& piece : pieces) {
        if (core.poll())
            return;
        speakPiece(request.punctuation ? flitetext::spellPunctuation(piece) : piece, current,
                   *voice, core);
    }
    if (!core.cancelled())
        core.sendEvent(EventType::End, m_samplesSent, 0);
}

// A <voice> of this engine by its id, its short name ("rms") or its description; one that speaks
// at another rate cannot join this request's audio, so the voice stays.
FliteEngine::VoiceEntry* FliteEngine::voiceNamed(const std::string& name,
                                                 const VoiceEntry& requested) {
    if (name.empty())
        return voiceFor(requested.id);
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    const std::string wanted = lower(name);
    for (const VoiceEntry& v : m_voices)
        if ((wanted == v.id || "cmu_us_" + wanted == v.id || wanted == lower(v.name)) &&
            v.sampleRate == requested.sampleRate)
            return voiceFor(v.id);
    return nullptr;
}

void FliteEngine::speakPiece(const Piece& piece, VoiceEntry*& voice, VoiceEntry& requested,
                             WorkerCore& core) {
    switch (piece.kind) {
    case Piece::Kind::Voice:
        if (VoiceEntry* named = voiceNamed(piece.name, requested))
            voice = named;
        return;
    case Piece::Kind::Mark:
        core.sendEvent(EventType::Mark, m_samplesSent, 0, 0, piece.name);
        return;
    case Piece::Kind::Audio:
        core.sendEvent(EventType::Play, m_samplesSent, 0, 0, piece.name);
        return;
    case Piece::Kind::Break:
        sendSilence(piece.milliseconds, core);
        return;
    case Piece::Kind::Text:
        for (const Utterance& u : flitetext::utterances(piece.text, m_sentenceNext)) {
            if (core.poll())
                return;
            speakUtterance(piece, u, *voice, core);
        }
        // A text piece ends where markup cuts it; the sentence goes on after the markup.
        m_sentenceNext = !piece.text.empty() && piece.text.back() == U'.';
        return;
    }
}

void FliteEngine::sendSilence(int milliseconds, WorkerCore& core) {
    std::int64_t left = static_cast<std::int64_t>(milliseconds) * m_rate / 1000;
    const std::vector<std::int16_t> zeros(kBlockSamples, 0);
    while (left > 0 && !core.poll()) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kBlockSamples));
        core.sendAudio(m_rate, zeros.data(), n);
        m_samplesSent += static_cast<std::int64_t>(n);
        left -= static_cast<std::int64_t>(n);
    }
}

namespace {

// Where each of the utterance's tokens stands in the text handed in; Flite's token names are
// the text's own characters with the punctuation around them taken off.
std::unordered_map<const cst_item*, std::pair<std::int32_t, std::int32_t>>
placeTokens(cst_utterance* utt, const Piece& piece, const Utterance& part) {
    std::unordered_map<const cst_item*, std::pair<std::int32_t, std::int32_t>> places;
    const std::u32string text = piece.text.substr(part.begin, part.end - part.begin);
    std::size_t cursor = 0;
    for (const cst_item* t = relation_head(utt_relation(utt, "Token")); t; t = item_next(t)) {
        const std::u32string name = workertext::decodeUtf8(item_name(t));
        const std::size_t at = flitetext::findToken(text, name, cursor);
        if (at == std::u32string::npos)
            continue; // a token Flite made up: its words count as the one before
        cursor = at + name.size();
        places[t] = {piece.position[part.begin + at], static_cast<std::int32_t>(name.size())};
    }
    return places;
}

std::vector<FliteEngine::TimedEvent> utteranceEvents(cst_utterance* utt, const Piece& piece,
                                                     const Utterance& part, int rate) {
    const auto places = placeTokens(utt, piece, part);
    std::vector<FliteEngine::TimedEvent> events;
    const cst_item* lastToken = nullptr;
    bool sentence = part.startsSentence;
    float start = 0;
    for (const cst_item* s = relation_head(utt_relation(utt, "Segment")); s; s = item_next(s)) {
        const auto sample = static_cast<std::int64_t>(std::lround(start * rate));
        const cst_item* token =
            flite_path_to_item(s, "R:SylStructure.parent.parent.R:Token.parent");
        const auto place = token ? places.find(token) : places.end();
        if (token != lastToken && place != places.end()) {
            if (sentence)
                events.push_back({sample, EventType::Sentence, place->second.first, 0, {}});
            sentence = false;
            events.push_back(
                {sample, EventType::Word, place->second.first, place->second.second, {}});
            lastToken = token;
        }
        events.push_back({sample, EventType::Phoneme, 0, 0, flitephones::ipa(item_name(s))});
        start = std::max(start, item_feat_float(s, "end"));
    }
    return events;
}

} // namespace

void FliteEngine::speakUtterance(const Piece& piece, const Utterance& part, VoiceEntry& voice,
                                 WorkerCore& core) {
    cst_features* features = voice.voice->features;
    flite_feat_set_float(features, "duration_stretch",
                         static_cast<float>(m_stretch / std::max(0.05, piece.rate)));
    flite_feat_set_float(features, "int_f0_target_mean",
                         static_cast<float>(voice.defaultF0 * piece.pitch));
    const std::string text =
        workertext::encodeUtf8(piece.text.substr(part.begin, part.end - part.begin));
    cst_utterance* utt = flite_synth_text(text.c_str(), voice.voice);
    if (!utt)
        return;
    const cst_wave* wave = utt_wave(utt);
    if (wave && wave->sample_rate > 0)
        m_rate = wave->sample_rate;
    std::vector<TimedEvent> events = utteranceEvents(utt, piece, part, m_rate);
    const std::size_t total = wave ? static_cast<std::size_t>(std::max(0, wave->num_samples)) : 0;
    // Flite opens every utterance with a pause of about 200 ms. Before the first words of a
    // request that is only a wait for the listener: keep 2 ms of it.
    std::size_t skip = 0;
    if (m_samplesSent == 0) {
        const auto firstSound = std::find_if(events.begin(), events.end(), [](const auto& e) {
            return e.type == EventType::Phoneme && e.name != "_";
        });
        if (firstSound != events.end())
            skip = static_cast<std::size_t>(std::clamp<std::int64_t>(
                firstSound->sample - m_rate / 500, 0, static_cast<std::int64_t>(total)));
    }
    for (TimedEvent& e : events)
        e.sample = std::max<std::int64_t>(0, e.sample - static_cast<std::int64_t>(skip));
    sendAudio(wave ? wave->samples + skip : nullptr, total - skip, events, piece.volume, core);
    delete_utterance(utt);
}

void FliteEngine::sendAudio(const std::int16_t* samples, std::size_t total,
                            const std::vector<TimedEvent>& events, double volume,
                            WorkerCore& core) {
    std::vector<std::int16_t> block;
    std::size_t next = 0;
    for (std::size_t at = 0; at < total || next < events.size(); at += kBlockSamples) {
        const std::size_t end = std::min(total, at + kBlockSamples);
        // Events go out before the audio they stand in, and never into audio already sent.
        for (; next < events.size() &&
               (events[next].sample < static_cast<std::int64_t>(end) || end == total);
             ++next) {
            const TimedEvent& e = events[next];
            const std::int64_t sample =
                m_samplesSent + std::clamp<std::int64_t>(e.sample, static_cast<std::int64_t>(at),
                                                         static_cast<std::int64_t>(end));
            core.sendEvent(e.type, sample, e.position, e.length, e.name);
        }
        if (end > at) {
            block.assign(samples + at, samples + end);
            if (volume != 1.0)
                for (std::int16_t& v : block)
                    v = static_cast<std::int16_t>(
                        std::clamp(std::lround(v * volume), -32768L, 32767L));
            core.sendAudio(m_rate, block.data(), block.size());
        }
        if (core.poll() || end == total)
            break;
    }
    m_samplesSent += static_cast<std::int64_t>(total);
}

} // namespace talvira
