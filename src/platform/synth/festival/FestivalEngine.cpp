#include "platform/synth/festival/FestivalEngine.h"

#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/core/WorkerText.h"
#include "platform/synth/festival/FestivalPhones.h"
#include "platform/synth/festival/HtsPitch.h"

#include <EST_Wave.h>
#include <festival.h>
#include <siod.h>

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace talvira {

using festivalvoices::Voice;
using flitetext::Piece;
using flitetext::Utterance;
using synthproto::EventType;

namespace {

// Festival's Scheme heap, in cells: the Russian voice's lexicon needs more than Festival's own
// default of 210,000; a cell is some 30 bytes, all of them touched at start.
constexpr int kHeapCells = 1500000;
constexpr std::size_t kBlockSamples = 2048;
// The variable the text to speak is handed over in: never spliced into Scheme source.
constexpr char kTextVariable[] = "talvira_text";
constexpr char kUtteranceVariable[] = "talvira_utt";

bool isSilence(const EST_String& phone) {
    return phone == "pau" || phone == "#" || phone == "##" || phone == "_" || phone == "sil" ||
           phone == "h#";
}

// Text to and from the bytes a voice reads, one code point at a time: the 8-bit encodings
// keep one byte for each, and a character the encoding lacks becomes a space (it would be read
// as letters it is not).
class VoiceEncoding {
public:
    explicit VoiceEncoding(const std::string& name) : m_utf8(name == "UTF-8") {
        if (m_utf8)
            return;
        iconv_t cd = iconv_open("UTF-32LE", name.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            m_utf8 = true;
            return;
        }
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            char32_t out = U' ';
            char* inp = &in;
            auto* outp = reinterpret_cast<char*>(&out);
            std::size_t inLeft = 1;
            std::size_t outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1))
                out = U' ';
            m_decode[b] = out;
            if (b >= 32 && !m_encode.contains(out))
                m_encode[out] = static_cast<char>(b);
        }
        iconv_close(cd);
    }
    std::string encode(const std::u32string& text) const {
        if (m_utf8)
            return workertext::encodeUtf8(text);
        std::string bytes;
        bytes.reserve(text.size());
        for (char32_t c : text) {
            if (c < 0x80) {
                bytes.push_back(static_cast<char>(c));
                continue;
            }
            const auto it = m_encode.find(c);
            bytes.push_back(it == m_encode.end() ? ' ' : it->second);
        }
        return bytes;
    }
    std::u32string decode(const char* bytes) const {
        if (m_utf8)
            return workertext::decodeUtf8(bytes);
        std::u32string text;
        for (const char* p = bytes; *p; ++p)
            text.push_back(m_decode[static_cast<unsigned char>(*p)]);
        return text;
    }

private:
    bool m_utf8;
    char32_t m_decode[256] = {};
    std::unordered_map<char32_t, char> m_encode;
};

const VoiceEncoding& encodingOf(const Voice& voice) {
    static std::unordered_map<std::string, VoiceEncoding> encodings;
    auto it = encodings.find(voice.encoding);
    if (it == encodings.end())
        it = encodings.emplace(voice.encoding, VoiceEncoding(voice.encoding)).first;
    return it->second;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// Runs Scheme; false when Festival reported an error (which it has printed on our stderr). An
// error inside Festival jumps back to here, not out of the process.
bool evaluate(const std::string& scheme) {
    return festival_eval_command(EST_String(scheme.c_str())) != 0;
}

struct TokenPlace {
    std::int32_t position; // in the text handed in
    std::int32_t length;
    std::size_t at; // into the piece's text
};

EST_Item* tokenOf(EST_Item* segment) {
    EST_Item* syllable = parent(segment, "SylStructure");
    EST_Item* word = syllable ? parent(syllable, "SylStructure") : nullptr;
    return word ? parent(word, "Token") : nullptr;
}

// Where each of the utterance's tokens stands in the text handed in; Festival's token names are
// the text's own characters with the punctuation around them taken off.
std::unordered_map<const EST_Item*, TokenPlace> placeTokens(EST_Utterance& utt, const Piece& piece,
                                                            const Utterance& part,
                                                            const VoiceEncoding& encoding) {
    std::unordered_map<const EST_Item*, TokenPlace> places;
    if (!utt.relation_present("Token"))
        return places;
    const std::u32string text = piece.text.substr(part.begin, part.end - part.begin);
    std::size_t cursor = 0;
    for (EST_Item* t = utt.relation("Token")->head(); t; t = inext(t)) {
        const std::u32string name = encoding.decode(t->name().str());
        const std::size_t at = flitetext::findToken(text, name, cursor);
        if (at == std::u32string::npos)
            continue; // a token Festival made up: its words count as the one before
        cursor = at + name.size();
        places[t] = {piece.position[part.begin + at], static_cast<std::int32_t>(name.size()),
                     part.begin + at};
    }
    return places;
}

// Each mark goes before the first word that starts at or after it, where the word before it
// ends: a pause between the two is heard after the mark.
std::vector<FestivalEngine::TimedEvent>
utteranceEvents(EST_Utterance& utt, const Piece& piece, const Utterance& part,
                std::span<const flitetext::InlineMark> marks, const Voice& voice,
                double secondsToSamples) {
    const auto places = placeTokens(utt, piece, part, encodingOf(voice));
    std::vector<FestivalEngine::TimedEvent> events;
    const auto toSample = [secondsToSamples](double t) {
        return static_cast<std::int64_t>(std::llround(t * secondsToSamples));
    };
    auto mark = marks.begin();
    const auto marksUpTo = [&](std::size_t at, std::int64_t sample) {
        for (; mark != marks.end() && mark->at <= at; ++mark)
            events.push_back({sample, EventType::Mark, 0, 0, mark->name});
    };
    const EST_Item* lastToken = nullptr;
    std::int64_t wordEnd = -1; // where the audio of the words so far ends
    bool sentence = part.startsSentence;
    double start = 0;
    if (utt.relation_present("Segment")) {
        for (EST_Item* s = utt.relation("Segment")->head(); s; s = inext(s)) {
            const std::int64_t sample = toSample(start);
            const EST_Item* token = tokenOf(s);
            const auto place = token ? places.find(token) : places.end();
            if (token != lastToken && place != places.end()) {
                marksUpTo(place->second.at, wordEnd < 0 ? sample : wordEnd);
                if (sentence)
                    events.push_back({sample, EventType::Sentence, place->second.position, 0, {}});
                sentence = false;
                events.push_back(
                    {sample, EventType::Word, place->second.position, place->second.length, {}});
                lastToken = token;
            }
            events.push_back({sample, EventType::Phoneme, 0, 0,
                              festivalphones::ipa(s->name().str(), voice.language)});
            start = std::max<double>(start, s->F("end", 0.0f));
            if (token && lastToken && !isSilence(s->name()))
                wordEnd = toSample(start);
        }
    }
    marksUpTo(std::u32string::npos, wordEnd < 0 ? toSample(start) : wordEnd);
    return events;
}

} // namespace

// The rate most installed voices speak at (each voice tells its own).
constexpr int kUsualSampleRate = 16000;

FestivalEngine::FestivalEngine() : PiecePlayer(kBlockSamples, flitetext::Reader::Festival) {}

SpeechEngine::Start FestivalEngine::initialise() {
    Start start;
    start.engine = "Festival";
    start.sampleRate = kUsualSampleRate;
    m_voices = festivalvoices::installed();
    if (m_voices.empty()) {
        start.error = "No Festival voice is installed";
        return start;
    }
    festival_initialize(1, kHeapCells);
    // A voice's intonation settings with one number scaled: its mean pitch.
    if (!evaluate("(define (talvira_scaled params key factor) (mapcar (lambda (p) (if (and "
                  "(pair? p) (eq? (car p) key) (number? (car (cdr p)))) (list key (* factor "
                  "(car (cdr p)))) p)) params))") ||
        // What the last voice's settings were before a request moved them.
        !evaluate("(begin (set! talvira_lr_params nil) (set! talvira_general_params nil))")) {
        start.error = "Festival cannot start";
        return start;
    }
    for (const Voice& v : m_voices)
        start.voices.push_back({v.id, v.name, v.language, v.sampleRate, v.gender, 0});
    return start;
}

const Voice* FestivalEngine::find(const std::string& id) const {
    for (const Voice& v : m_voices)
        if (v.id == id)
            return &v;
    return nullptr;
}

// The voice a request names; none named: the first.
const Voice* FestivalEngine::requestedVoice(const std::string& id) const {
    if (id.empty())
        return m_voices.empty() ? nullptr : &m_voices.front();
    return find(id);
}

bool FestivalEngine::select(const Voice& voice) {
    if (m_current == &voice)
        return true;
    // The id is one of the installed voices' folder names, a Scheme symbol.
    // A voice may set its own pace (Kal speaks at 1.1) and an HTS voice its engine's settings:
    // both are kept aside, and the request's rate and pitch go on top of them. The last
    // voice's pace, and the Finnish voices' lowest pitch, are not left for one that sets none.
    if (!evaluate("(begin (Parameter.set 'Duration_Stretch 1) (set! *f_min* nil) (if "
                  "talvira_lr_params (set! int_lr_params talvira_lr_params)) (if "
                  "talvira_general_params (set! int_general_params talvira_general_params)))") ||
        !evaluate("(voice_" + voice.id + ")") ||
        !evaluate("(set! talvira_voice_stretch (let ((s (Parameter.get 'Duration_Stretch))) "
                  "(if (number? s) s 1)))") ||
        (voice.id.ends_with("_hts") && !evaluate("(set! talvira_hts_params hts_engine_params)")) ||
        !evaluate(
            "(set! talvira_lr_params (if (symbol-bound? 'int_lr_params) int_lr_params nil))") ||
        !evaluate("(set! talvira_general_params (if (symbol-bound? 'int_general_params) "
                  "int_general_params nil))") ||
        !evaluate("(set! talvira_f_range (if (number? *f_min*) (list *f_min* *f_max*) nil))") ||
        !evaluate("(set! talvira_pitch_control (let ((m (Parameter.get 'Int_Target_Method))) "
                  "(cond ((and (eq? m Int_Targets_LR) (assq 'target_f0_mean talvira_lr_params)) "
                  "'linear) ((and (eq? m Int_Targets_General) (assq 'f0_mean "
                  "talvira_general_params)) 'general) (talvira_f_range 'lowest) (t 'none))))")) {
        m_failure = "Festival cannot load the voice " + voice.id;
        m_current = nullptr;
        return false;
    }
    m_current = &voice;
    m_rate = voice.sampleRate;
    const std::string control = voice.id.ends_with("_hts")
                                    ? std::string("hts")
                                    : get_c_string(siod_get_lval("talvira_pitch_control", nullptr));
    m_pitchControl = control == "hts"       ? PitchControl::HalfTones
                     : control == "linear"  ? PitchControl::LinearTargets
                     : control == "general" ? PitchControl::GeneralTargets
                     : control == "lowest"  ? PitchControl::LowestPitch
                                            : PitchControl::None;
    // Festival's HTS engine reads the voice's model at its first utterance with the voice; an
    // utterance of no words reads it here, so that the copies that speak find it read (it
    // saved 16 ms of SLT's first sound) and nothing is synthesised.
    if (m_pitchControl == PitchControl::HalfTones)
        evaluate("(utt.synth (Utterance Text \"\"))");
    return true;
}

// Said once in a request, where the speech meets it; the window logs one line for its stream.
void FestivalEngine::noteUnsupported(const std::string& what, WorkerCore& core) {
    if (std::find(m_unsupportedNoted.begin(), m_unsupportedNoted.end(), what) !=
        m_unsupportedNoted.end())
        return;
    m_unsupportedNoted.push_back(what);
    core.sendEvent(EventType::CannotRead, m_samplesSent, 0, 0, what);
}

// The request's voice is loaded here, so that every copy that speaks finds it ready.
void FestivalEngine::prepare(const synthproto::Speak& request) {
    if (const Voice* voice = requestedVoice(request.voiceId))
        select(*voice);
}

void FestivalEngine::speak(const synthproto::Speak& request, WorkerCore& core) {
    const Voice* voice = requestedVoice(request.voiceId);
    if (!voice) {
        core.sendError(request.requestId, "There is no Festival voice " + request.voiceId);
        return;
    }
    if (!select(*voice)) {
        core.sendError(request.requestId, m_failure);
        return;
    }
    m_requested = voice;
    m_unsupportedNoted.clear();
    play(flitetext::splitMarkup(workertext::decodeUtf8(request.text), request.ssml), request, core);
}

// A voice of this engine by its id or its description; one that speaks at another rate cannot
// join this request's audio, so the voice stays.
bool FestivalEngine::switchVoice(const std::string& name, WorkerCore& core) {
    const Voice* named = name.empty() ? m_requested : nullptr;
    for (const Voice& v : m_voices)
        if (!named && (v.id == name || v.name == name))
            named = &v;
    if (named && named->sampleRate == m_requested->sampleRate && !select(*named)) {
        core.sendError(core.currentId(), m_failure);
        return false;
    }
    return true;
}

namespace {

using TimedEvent = FestivalEngine::TimedEvent;

// The utterance's samples at the given rate; none when Festival made no wave.
std::vector<std::int16_t> samplesOf(EST_Utterance& utt, int rate) {
    EST_Wave* wave = nullptr;
    if (utt.relation_present("Wave") && utt.relation("Wave")->head()) {
        EST_Item* w = utt.relation("Wave")->head();
        if (w->f_present("wave"))
            wave = ::wave(w->f("wave"));
    }
    std::vector<std::int16_t> samples;
    if (wave && wave->num_samples() > 0) {
        if (wave->sample_rate() != rate)
            wave->resample(rate);
        samples.resize(static_cast<std::size_t>(wave->num_samples()));
        for (int i = 0; i < wave->num_samples(); ++i)
            samples[static_cast<std::size_t>(i)] = wave->a_no_check(i, 0);
    }
    return samples;
}

// What of an utterance is sent: from skip, for length samples in all (skip included).
struct SentPart {
    std::int64_t skip = 0;
    std::int64_t length = 0;
};

// Festival opens and closes every utterance with a pause; where a pause asked for or the
// request's start stands beside it, all but keep samples of it go, and the events move with it.
SentPart trimPauses(std::vector<TimedEvent>& events, std::int64_t length, std::int64_t keep,
                    bool trimOpening, bool trimClosing) {
    const auto isSound = [](const TimedEvent& e) {
        return e.type == EventType::Phoneme && e.name != "_";
    };
    SentPart part{0, length};
    // Before a pause asked for, the closing pause would lengthen it: the utterance ends where
    // its closing pause begins, less keep.
    if (trimClosing) {
        const auto afterLastSound = std::find_if(events.rbegin(), events.rend(), isSound).base();
        const auto pause = std::find_if(afterLastSound, events.end(), [](const TimedEvent& e) {
            return e.type == EventType::Phoneme;
        });
        if (afterLastSound != events.begin() && pause != events.end())
            part.length = std::clamp<std::int64_t>(pause->sample + keep, 0, length);
    }
    // Before the first words of a request, or after a pause asked for, the opening pause is
    // only a wait for the listener.
    if (trimOpening) {
        const auto firstSound = std::find_if(events.begin(), events.end(), isSound);
        if (firstSound != events.end()) {
            part.skip = std::clamp<std::int64_t>(firstSound->sample - keep, 0, part.length);
            for (TimedEvent& e : events)
                e.sample = std::max<std::int64_t>(0, e.sample - part.skip);
        }
    }
    return part;
}

} // namespace

bool FestivalEngine::applyProsody(const Piece& piece, WorkerCore& core) {
    const double stretch = m_stretch / std::max(0.05, piece.rate);
    // Diphone and unit voices stretch their predicted durations; HTS voices take a speed.
    bool ok = evaluate("(Parameter.set 'Duration_Stretch (* talvira_voice_stretch " +
                       number(stretch) + "))");
    if (m_pitchControl == PitchControl::HalfTones)
        ok = ok && evaluate("(set! hts_engine_params (append talvira_hts_params (list (list "
                            "\"-r\" " +
                            number(1.0 / stretch) + "))))");
    // The pitch the voice's intonation aims at, by whichever means its model has.
    const std::string factor = number(piece.pitch);
    switch (m_pitchControl) {
    case PitchControl::HalfTones:
        htspitch::setFactor(piece.pitch);
        break;
    case PitchControl::LinearTargets:
        ok = ok && evaluate("(set! int_lr_params (talvira_scaled talvira_lr_params "
                            "'target_f0_mean " +
                            factor + "))");
        break;
    case PitchControl::GeneralTargets:
        ok = ok && evaluate("(set! int_general_params (talvira_scaled talvira_general_params "
                            "'f0_mean " +
                            factor + "))");
        break;
    case PitchControl::LowestPitch:
        // The Finnish voices' intonation rises from their lowest pitch, within their highest.
        ok = ok && evaluate("(begin (set! *f_min* (* " + factor +
                            " (car talvira_f_range))) "
                            "(set! *f_max* (* " +
                            factor + " (car (cdr talvira_f_range)))))");
        break;
    case PitchControl::None:
        // A unit voice speaks its recordings' pitch.
        if (piece.pitch != 1.0)
            noteUnsupported("The voice " + m_current->name +
                                " cannot change its pitch: <prosody pitch> is ignored",
                            core);
        break;
    }
    return ok;
}

bool FestivalEngine::speakUtterance(const Piece& piece, const Utterance& part,
                                    std::span<const flitetext::InlineMark> marks, bool trimOpening,
                                    bool trimClosing, WorkerCore& core) {
    const Voice& voice = *m_current;
    bool ok = applyProsody(piece, core);
    const std::string text =
        encodingOf(voice).encode(piece.text.substr(part.begin, part.end - part.begin));
    siod_set_lval(kTextVariable, strcons(static_cast<long>(text.size()), text.c_str()));
    ok = ok && evaluate(std::string("(set! ") + kUtteranceVariable + " (utt.synth (eval (list " +
                        "'Utterance 'Text " + kTextVariable + "))))");
    LISP value = ok ? siod_get_lval(kUtteranceVariable, nullptr) : NIL;
    if (!ok || value == NIL || !utterance_p(value)) {
        core.sendError(core.currentId(),
                       "Festival cannot speak this text with the voice " + voice.id);
        m_failed = true;
        return false;
    }
    EST_Utterance& utt = *utterance(value);
    std::vector<std::int16_t> samples = samplesOf(utt, m_rate);
    const double secondsToSamples = m_rate;
    std::vector<TimedEvent> events =
        utteranceEvents(utt, piece, part, marks, voice, secondsToSamples);
    const std::int64_t keep = std::int64_t{m_rate} * kKeptPauseMs / 1000;
    const SentPart sent = trimPauses(events, static_cast<std::int64_t>(samples.size()), keep,
                                     m_samplesSent == 0 || trimOpening, trimClosing);
    siod_set_lval(kUtteranceVariable, NIL);
    if (piece.volume != 1.0)
        for (std::int16_t& v : samples)
            v = static_cast<std::int16_t>(
                std::clamp(std::lround(v * piece.volume), -32768L, 32767L));
    return send(samples, events, sent.skip, sent.length - sent.skip, core);
}

bool FestivalEngine::send(const std::vector<std::int16_t>& samples,
                          const std::vector<TimedEvent>& events, std::int64_t skip,
                          std::int64_t total, WorkerCore& core) {
    // Events go out before the audio they stand in.
    const std::int64_t base = m_samplesSent;
    std::size_t nextEvent = 0;
    for (std::int64_t at = 0; at < total;) {
        const std::int64_t end = std::min<std::int64_t>(total, at + kBlockSamples);
        for (; nextEvent < events.size() && events[nextEvent].sample < end; ++nextEvent) {
            const TimedEvent& e = events[nextEvent];
            core.sendEvent(e.type, base + std::max(e.sample, at), e.position, e.length, e.name);
        }
        core.sendAudio(m_rate, samples.data() + skip + at, static_cast<std::size_t>(end - at));
        m_samplesSent += end - at;
        at = end;
        if (core.poll())
            return false;
    }
    for (; nextEvent < events.size(); ++nextEvent) {
        const TimedEvent& e = events[nextEvent];
        core.sendEvent(e.type, m_samplesSent, e.position, e.length, e.name);
    }
    return true;
}

} // namespace talvira
