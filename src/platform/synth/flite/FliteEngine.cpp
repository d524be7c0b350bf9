#include "platform/synth/flite/FliteEngine.h"

#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/core/WorkerText.h"
#include "platform/synth/flite/FlitePhones.h"

#include <flite.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace talvira {

using flitetext::Piece;
using flitetext::Utterance;
using synthproto::EventType;

namespace {

constexpr char kDefaultVoice[] = "cmu_us_slt";
// Flite hands its audio over in blocks at least this long (at 16 kHz, 64 ms), with a look at
// the request pipe after each, so a cancel stops the synthesis at once.
constexpr std::size_t kBlockSamples = 1024;

// A voice's library is loaded when the voice is first spoken with, not with the worker: the
// data compiled into it is relocated at load (some 40,000 addresses in each of the three large
// ones), which the worker's start, beside the window's, paid for all five. The library stays
// loaded with the voice made from it.
cst_voice* makeVoice(const std::string& id, std::string& why) {
    const auto loaderError = [](const std::string& fallback) {
        const char* text = dlerror();
        return text ? std::string(text) : fallback;
    };
    const std::string library = "libflite_" + id + ".so.1";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        why = loaderError(library + " cannot be opened");
        return nullptr;
    }
    const std::string makerName = "register_" + id;
    using Maker = cst_voice* (*)(const char*);
    const auto make = reinterpret_cast<Maker>(dlsym(handle, makerName.c_str()));
    if (!make) {
        why = loaderError(library + " has no " + makerName);
        dlclose(handle);
        return nullptr;
    }
    // The voices are compiled into their libraries: making one reads no files.
    cst_voice* voice = make(nullptr);
    if (!voice) {
        why = makerName + " made no voice";
        dlclose(handle);
    }
    return voice;
}

} // namespace

// The rate most of the voices were made at.
constexpr int kUsualSampleRate = 16000;

FliteEngine::FliteEngine() : PiecePlayer(kBlockSamples, flitetext::Reader::Flite) {}

SpeechEngine::Start FliteEngine::initialise() {
    flite_init();
    m_voices = {
        {"cmu_us_awb", "AWB (Flite, English America)", 16000, "male"},
        {"cmu_us_kal", "Kal (Flite, English America)", 8000, "male"},
        {"cmu_us_kal16", "Kal 16 kHz (Flite, English America)", 16000, "male"},
        {"cmu_us_rms", "RMS (Flite, English America)", 16000, "male"},
        {"cmu_us_slt", "SLT (Flite, English America)", 16000, "female"},
    };
    Start start;
    start.engine = "Flite";
    start.sampleRate = kUsualSampleRate;
    for (const VoiceEntry& v : m_voices)
        start.voices.push_back({v.id, v.name, "en-us", v.sampleRate, v.gender, 0});
    return start;
}

FliteEngine::VoiceEntry* FliteEngine::voiceFor(const std::string& id) {
    const std::string wanted = id.empty() ? kDefaultVoice : id;
    m_voiceLoadFailure.clear();
    for (VoiceEntry& v : m_voices) {
        if (v.id != wanted)
            continue;
        if (!v.voice) {
            v.voice = makeVoice(v.id, m_voiceLoadFailure);
            if (v.voice)
                v.defaultF0 =
                    flite_get_param_float(v.voice->features, "int_f0_target_mean", 100.0f);
        }
        return v.voice ? &v : nullptr;
    }
    return nullptr;
}

void FliteEngine::prepare(const synthproto::Speak& request) {
    voiceFor(request.voiceId); // loaded here, every copy that speaks finds it ready
}

void FliteEngine::speak(const synthproto::Speak& request, WorkerCore& core) {
    VoiceEntry* voice = voiceFor(request.voiceId);
    if (!voice) {
        core.sendError(request.requestId,
                       "The voice " + request.voiceId + " cannot be loaded" +
                           (m_voiceLoadFailure.empty() ? "" : ": " + m_voiceLoadFailure));
        return;
    }
    m_rate = voice->sampleRate;
    m_requested = voice;
    m_speaking = voice;
    const auto pieces = flitetext::splitMarkup(workertext::decodeUtf8(request.text), request.ssml);
    sayWhatCannotBeRead(pieces, *voice, core);
    play(pieces, request, core);
}

// English voices have no letters for other scripts: Flite passes over their words in silence,
// which the user is told of, once, with the scripts and the voice.
void FliteEngine::sayWhatCannotBeRead(const std::vector<Piece>& pieces, const VoiceEntry& voice,
                                      WorkerCore& core) {
    std::vector<std::string> scripts;
    for (const Piece& piece : pieces)
        for (std::string& script : flitetext::unreadableScripts(piece.text))
            if (std::find(scripts.begin(), scripts.end(), script) == scripts.end())
                scripts.push_back(std::move(script));
    if (scripts.empty())
        return;
    std::string names;
    for (std::size_t i = 0; i < scripts.size(); ++i)
        names += (i == 0 ? "" : i + 1 == scripts.size() ? " and " : ", ") + scripts[i];
    core.sendEvent(EventType::CannotRead, 0, 0, 0,
                   std::string("The voice ") + voice.name + " has no letters for " + names +
                       " text: its words are not spoken");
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

bool FliteEngine::switchVoice(const std::string& name, WorkerCore& /*core*/) {
    if (VoiceEntry* named = voiceNamed(name, *m_requested))
        m_speaking = named;
    return true;
}

namespace {

struct TokenPlace {
    std::int32_t position; // in the text handed in
    std::int32_t length;
    std::size_t at; // into the piece's text
};

// Where each of the utterance's tokens stands in the text handed in; Flite's token names are
// the text's own characters with the punctuation around them taken off.
struct PlacedTokens {
    std::unordered_map<const cst_item*, TokenPlace> places;
    std::vector<const cst_item*> order; // the placed ones that hold a word, in text order
};

PlacedTokens placeTokens(cst_utterance* utt, const Piece& piece, const Utterance& part) {
    PlacedTokens placed;
    auto& places = placed.places;
    const std::u32string text = piece.text.substr(part.begin, part.end - part.begin);
    std::size_t cursor = 0;
    for (const cst_item* t = relation_head(utt_relation(utt, "Token")); t; t = item_next(t)) {
        const std::u32string name = workertext::decodeUtf8(item_name(t));
        const std::size_t at = flitetext::findToken(text, name, cursor);
        if (at == std::u32string::npos)
            continue; // a token Flite made up: its words count as the one before
        cursor = at + name.size();
        places[t] = {piece.position[part.begin + at], static_cast<std::int32_t>(name.size()),
                     part.begin + at};
        if (std::any_of(name.begin(), name.end(), workertext::isWordChar))
            placed.order.push_back(t);
    }
    return placed;
}

// Each mark goes before the first word that starts at or after it, where the word before it
// ends: a pause between the two (a comma's) is heard after the mark.
std::vector<FliteEngine::TimedEvent> utteranceEvents(cst_utterance* utt, const Piece& piece,
                                                     const Utterance& part,
                                                     std::span<const flitetext::InlineMark> marks,
                                                     int rate) {
    const PlacedTokens placed = placeTokens(utt, piece, part);
    const auto& places = placed.places;
    std::vector<FliteEngine::TimedEvent> events;
    const auto toSample = [rate](float t) {
        return static_cast<std::int64_t>(std::lround(t * rate));
    };
    auto mark = marks.begin();
    const auto marksUpTo = [&](std::size_t at, std::int64_t sample) {
        for (; mark != marks.end() && mark->at <= at; ++mark)
            events.push_back({sample, EventType::Mark, 0, 0, mark->name});
    };
    const cst_item* lastToken = nullptr;
    std::int64_t wordEnd = -1; // where the audio of the words so far ends
    bool sentence = part.startsSentence;
    // Words Flite says nothing for (a script it has no letters for) still have their events,
    // where they stand among the words it speaks.
    std::size_t nextWord = 0;
    const auto wordEvents = [&](const cst_item* upTo, std::int64_t sample) {
        for (; nextWord < placed.order.size() && placed.order[nextWord] != upTo; ++nextWord) {
            const TokenPlace& place = places.at(placed.order[nextWord]);
            if (sentence)
                events.push_back({sample, EventType::Sentence, place.position, 0, {}});
            sentence = false;
            events.push_back({sample, EventType::Word, place.position, place.length, {}});
        }
        if (nextWord < placed.order.size())
            ++nextWord;
    };
    float start = 0;
    for (const cst_item* s = relation_head(utt_relation(utt, "Segment")); s; s = item_next(s)) {
        const std::int64_t sample = toSample(start);
        const cst_item* token =
            flite_path_to_item(s, "R:SylStructure.parent.parent.R:Token.parent");
        const auto place = token ? places.find(token) : places.end();
        if (token != lastToken && place != places.end()) {
            marksUpTo(place->second.at, wordEnd < 0 ? sample : wordEnd);
            if (std::find(placed.order.begin() + static_cast<std::ptrdiff_t>(nextWord),
                          placed.order.end(), token) != placed.order.end())
                wordEvents(token, wordEnd < 0 ? sample : wordEnd);
            if (sentence)
                events.push_back({sample, EventType::Sentence, place->second.position, 0, {}});
            sentence = false;
            events.push_back(
                {sample, EventType::Word, place->second.position, place->second.length, {}});
            lastToken = token;
        }
        events.push_back({sample, EventType::Phoneme, 0, 0, flitephones::ipa(item_name(s))});
        start = std::max(start, item_feat_float(s, "end"));
        if (token && lastToken)
            wordEnd = toSample(start);
    }
    wordEvents(nullptr, wordEnd < 0 ? toSample(start) : wordEnd);
    marksUpTo(std::u32string::npos, wordEnd < 0 ? toSample(start) : wordEnd);
    return events;
}

} // namespace

// The utterance being synthesised, for Flite's audio callback. Sample counts are from the
// utterance's start with its opening pause (skip) left out.
struct FliteEngine::Stream {
    FliteEngine& engine;
    WorkerCore& core;
    const Piece& piece;
    const Utterance& part;
    std::span<const flitetext::InlineMark> marks;
    double volume;
    cst_utterance* utt;
    std::int64_t base; // m_samplesSent when the utterance began
    std::vector<TimedEvent> events{};
    std::size_t nextEvent = 0;
    bool placed = false;
    bool trimOpening = false; // its opening pause is left out
    bool trimClosing = false; // and its closing pause
    std::int64_t skip = 0;
    std::int64_t end = std::numeric_limits<std::int64_t>::max(); // nothing after it is sent
    std::vector<std::int16_t> block{};
};

bool FliteEngine::speakUtterance(const Piece& piece, const Utterance& part,
                                 std::span<const flitetext::InlineMark> marks, bool trimOpening,
                                 bool trimClosing, WorkerCore& core) {
    VoiceEntry& voice = *m_speaking;
    cst_features* features = voice.voice->features;
    flite_feat_set_float(features, "duration_stretch",
                         static_cast<float>(m_stretch / std::max(0.05, piece.rate)));
    flite_feat_set_float(features, "int_f0_target_mean",
                         static_cast<float>(voice.defaultF0 * piece.pitch));
    const std::string text =
        workertext::encodeUtf8(piece.text.substr(part.begin, part.end - part.begin));
    // flite_synth_text's steps, with the utterance known to the callback and a streaming
    // request of its own that goes with it.
    cst_utterance* utt = new_utterance();
    utt_set_input_text(utt, text.c_str());
    utt_init(utt, voice.voice);
    Stream stream{.engine = *this,
                  .core = core,
                  .piece = piece,
                  .part = part,
                  .marks = marks,
                  .volume = piece.volume,
                  .utt = utt,
                  .base = m_samplesSent,
                  .trimOpening = trimOpening,
                  .trimClosing = trimClosing};
    cst_audio_streaming_info* info = new_audio_streaming_info();
    info->min_buffsize = static_cast<int>(kBlockSamples);
    info->asc = &FliteEngine::onAudio;
    info->userdata = &stream;
    feat_set(utt->features, "streaming_info", audio_streaming_info_val(info));
    const bool made = utt_synth(utt) != nullptr;
    if (!core.cancelled()) {
        // A voice that made no audio, or did not say which piece was its last.
        if (made && !stream.placed)
            placeEvents(stream, utt_wave(utt));
        sendEventsBefore(stream, m_samplesSent - stream.base, true);
        // An utterance Flite could not make still passes its marks.
        if (!stream.placed)
            for (const flitetext::InlineMark& m : marks)
                core.sendEvent(EventType::Mark, m_samplesSent, 0, 0, m.name);
    }
    delete_utterance(utt);
    return !core.cancelled();
}

int FliteEngine::onAudio(const cst_wave* wave, int start, int size, int last,
                         cst_audio_streaming_info* info) noexcept {
    auto& stream = *static_cast<Stream*>(info->userdata);
    return stream.engine.streamAudio(stream, wave, start, size, last != 0) ? CST_AUDIO_STREAM_CONT
                                                                           : CST_AUDIO_STREAM_STOP;
}

// Flite's samples [start, start + size) of the utterance: the events up to their end, then
// the samples themselves. False when the request is to stop.
bool FliteEngine::streamAudio(Stream& s, const cst_wave* wave, int start, int size, bool last) {
    if (!s.placed)
        placeEvents(s, wave);
    const std::int64_t sent = m_samplesSent - s.base;
    const std::int64_t from = std::max<std::int64_t>(start - s.skip, sent);
    const std::int64_t to =
        std::max<std::int64_t>(std::min<std::int64_t>(start + size - s.skip, s.end), sent);
    sendEventsBefore(s, to, last);
    if (to > from && wave) {
        const std::int16_t* samples = wave->samples + s.skip;
        s.block.assign(samples + from, samples + to);
        if (s.volume != 1.0)
            for (std::int16_t& v : s.block)
                v = static_cast<std::int16_t>(
                    std::clamp(std::lround(v * s.volume), -32768L, 32767L));
        s.core.sendAudio(m_rate, s.block.data(), s.block.size());
        m_samplesSent += to - from;
    }
    return !s.core.poll();
}

// The utterance's events, once Flite has placed its segments (before its first audio).
void FliteEngine::placeEvents(Stream& s, const cst_wave* wave) {
    s.placed = true;
    if (wave && wave->sample_rate > 0)
        m_rate = wave->sample_rate;
    s.events = utteranceEvents(s.utt, s.piece, s.part, s.marks, m_rate);
    const auto sound = [](const TimedEvent& e) {
        return e.type == EventType::Phoneme && e.name != "_";
    };
    const auto firstSound = std::find_if(s.events.begin(), s.events.end(), sound);
    if (firstSound == s.events.end())
        return;
    const std::int64_t keep = std::int64_t{m_rate} * kKeptPauseMs / 1000;
    if (s.trimClosing) {
        // Where the pause after the last sound begins: the next phoneme's start.
        const auto lastSound = std::find_if(s.events.rbegin(), s.events.rend(), sound).base();
        const auto pause = std::find_if(lastSound, s.events.end(), [](const TimedEvent& e) {
            return e.type == EventType::Phoneme;
        });
        if (pause != s.events.end())
            s.end = pause->sample + keep;
    }
    // Flite opens every utterance with a pause of about 200 ms. Before the first words of a
    // request that is only a wait for the listener: keep 2 ms of it.
    if (s.base != 0 && !s.trimOpening)
        return;
    s.skip = std::max<std::int64_t>(0, firstSound->sample - keep);
    if (s.end != std::numeric_limits<std::int64_t>::max())
        s.end -= s.skip;
    for (TimedEvent& e : s.events)
        e.sample = std::max<std::int64_t>(0, e.sample - s.skip);
}

// Events go out before the audio they stand in, and never into audio already sent: those
// before end (all of them when all is set), none earlier than what was sent.
void FliteEngine::sendEventsBefore(Stream& s, std::int64_t end, bool all) {
    const std::int64_t sent = m_samplesSent - s.base;
    for (; s.nextEvent < s.events.size() && (all || s.events[s.nextEvent].sample < end);
         ++s.nextEvent) {
        const TimedEvent& e = s.events[s.nextEvent];
        const std::int64_t sample = s.base + std::clamp(e.sample, sent, std::max(sent, end));
        s.core.sendEvent(e.type, sample, e.position, e.length, e.name);
    }
}

} // namespace talvira
