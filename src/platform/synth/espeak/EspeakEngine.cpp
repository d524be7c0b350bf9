#include "platform/synth/espeak/EspeakEngine.h"

#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/core/WorkerText.h"
#include "platform/synth/flite/FliteText.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>

namespace talvira {

using synthproto::EventType;
using workertext::decodeUtf8;
using workertext::encodeUtf8;
using workertext::isWordChar;
using workertext::unescapeXml;

namespace {

// espeak-ng's own bounds on its rate in words per minute: below it treats as 80, above 450 it
// slows down again.
constexpr int kSlowestWordsPerMinute = 80;
constexpr int kFastestWordsPerMinute = 450;
// How far back from where espeak-ng puts a word its start is looked for.
constexpr int kMostLettersBack = 64;

// espeak-ng's callback carries no context of ours that is always set; the process has one
// worker on one thread.
EspeakEngine* g_engine = nullptr;

// Where the gain the markup asks for changes, by text position (1-based code points), read as
// the markup reader of the other engines reads it, so that a volume sounds alike in each.
// Empty when the text asks for none.
std::vector<std::pair<int, double>> volumeChanges(const std::u32string& text) {
    std::vector<std::pair<int, double>> changes;
    // Most texts name no volume: they are not taken apart before espeak-ng's first sound.
    if (text.find(U"volume") == std::u32string::npos)
        return changes;
    bool any = false;
    for (const flitetext::Piece& piece : flitetext::splitMarkup(text, true)) {
        if (piece.kind != flitetext::Piece::Kind::Text || piece.position.empty())
            continue;
        any = any || piece.volume != 1.0;
        if (changes.empty() || changes.back().second != piece.volume)
            changes.emplace_back(piece.position.front(), piece.volume);
    }
    if (!any)
        changes.clear();
    return changes;
}

// The text with each <prosody>'s volume="..." written over with blanks.
std::u32string withoutVolumes(std::u32string text) {
    for (std::size_t tag = text.find(U"<prosody"); tag != std::u32string::npos;
         tag = text.find(U"<prosody", tag + 1)) {
        const std::size_t end = text.find(U'>', tag);
        if (end == std::u32string::npos)
            break;
        for (std::size_t at = text.find(U"volume", tag); at != std::u32string::npos && at < end;
             at = text.find(U"volume", at + 1)) {
            std::size_t i = at + 6;
            while (i < end && (text[i] == U' ' || text[i] == U'\t'))
                ++i;
            const char32_t before = text[at - 1]; // at > tag: "<prosody" comes first
            if (i >= end || text[i] != U'=' ||
                (before != U' ' && before != U'\t' && before != U'\n' && before != U'\r'))
                continue;
            ++i;
            while (i < end && (text[i] == U' ' || text[i] == U'\t'))
                ++i;
            if (i >= end || (text[i] != U'"' && text[i] != U'\''))
                continue;
            const std::size_t close = text.find(text[i], i + 1);
            if (close == std::u32string::npos || close > end)
                continue;
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(at),
                      text.begin() + static_cast<std::ptrdiff_t>(close) + 1, U' ');
        }
    }
    return text;
}

int synthCallback(short* wav, int samples, espeak_EVENT* events) noexcept {
    return (g_engine && g_engine->onSynthChunk(wav, samples, events)) ? 1 : 0;
}

// An <audio> element becomes a play event for the window's side to report; espeak-ng then
// neither reads the file nor speaks the alternative text.
int uriCallback(int /*type*/, const char* /*uri*/, const char* /*base*/) noexcept {
    return 0;
}

// Whether markup may leave espeak-ng on another voice or language once spoken: a voice element
// (even closed, the voice it returns to is loaded afresh and speaks on a little differently) or
// a language attribute. The other elements' state (prosody, say-as, emphasis, punctuation style)
// is reset by espeak-ng at each text. Errs towards yes: tag names in any case, and text.
bool mayLeaveVoiceChanged(const std::string& markup) {
    std::string lower(markup);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("<voice") != std::string::npos || lower.find("xml:lang") != std::string::npos;
}

// espeak_VOICE's gender: 0 not said, 1 male, 2 female.
std::string genderName(unsigned char gender) {
    return gender == 1 ? "male" : gender == 2 ? "female" : "";
}

std::string firstLanguage(const char* languages) {
    // A list of (priority byte, zero-terminated name) pairs.
    if (!languages || !languages[0])
        return {};
    return std::string(languages + 1);
}

} // namespace

EspeakEngine::EspeakEngine() {
    g_engine = this;
}

SpeechEngine::Start EspeakEngine::initialise() {
    Start start;
    start.engine = "espeak-ng";
    const int options =
        espeakINITIALIZE_PHONEME_EVENTS | espeakINITIALIZE_PHONEME_IPA | espeakINITIALIZE_DONT_EXIT;
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, options);
    if (rate <= 0) {
        // espeak_Initialize only prints why; ask again for the status to put in words.
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        const espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        espeak_ng_ClearErrorContext(&context);
        const char* path = nullptr;
        espeak_Info(&path);
        start.error = "The speech engine cannot start: espeak-ng found no data in ";
        start.error += path ? path : "its data folder";
        if (status != ENS_OK) {
            char buffer[512] = {};
            espeak_ng_GetStatusCodeMessage(status, buffer, sizeof buffer);
            start.error += std::string(" (") + buffer + ")";
        }
        return start;
    }
    m_sampleRate = rate;
    start.sampleRate = rate;
    espeak_SetSynthCallback(synthCallback);
    espeak_SetUriCallback(uriCallback);
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (int i = 0; list && list[i]; ++i) {
        const espeak_VOICE* v = list[i];
        start.voices.push_back({v->identifier ? v->identifier : "", v->name ? v->name : "",
                                firstLanguage(v->languages), rate, genderName(v->gender), v->age});
    }
    if (start.voices.empty()) {
        start.error = "The speech engine cannot start: espeak-ng lists no voices";
    }
    return start;
}

// Every request names its voice, or gets the default one: an earlier request's voice (or
// a voice its markup switched to) must not linger. Loading a voice reads its dictionary again,
// and a save speaks hundreds of pieces in the same voice: the voice is kept when the last text
// left it loaded and unchanged.
bool EspeakEngine::loadVoice(const synthproto::Speak& request) {
    const std::string voice = request.voiceId.empty() ? "en" : request.voiceId;
    if (!m_keptVoice.empty() && voice == m_keptVoice)
        return true;
    m_keptVoice.clear();
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK)
        return false;
    m_keptVoice = voice;
    return true;
}

void EspeakEngine::prepare(const synthproto::Speak& request) {
    loadVoice(request);
}

void EspeakEngine::speak(const synthproto::Speak& request, WorkerCore& core) {
    m_core = &core;
    if (!loadVoice(request)) {
        core.sendError(request.requestId, "The voice " + request.voiceId + " cannot be loaded");
        return;
    }
    espeak_SetParameter(
        espeakRATE,
        std::clamp(request.wordsPerMinute, kSlowestWordsPerMinute, kFastestWordsPerMinute), 0);
    espeak_SetParameter(espeakWORDGAP, std::max(0, request.wordGap10ms), 0);
    espeak_SetParameter(espeakPUNCTUATION, request.punctuation ? espeakPUNCT_ALL : espeakPUNCT_NONE,
                        0);
    m_samplesSent = 0;
    m_endSent = false;
    m_text = decodeUtf8(request.text);
    m_gains = request.ssml ? volumeChanges(m_text) : std::vector<std::pair<int, double>>{};
    m_gain = gainAt(1);
    // espeak-ng is given the text without the volumes it would misapply; blanks keep every
    // position where it was.
    const std::string text = m_gains.empty() ? request.text : encodeUtf8(withoutVolumes(m_text));
    unsigned int flags = espeakCHARS_UTF8;
    if (request.ssml)
        flags |= espeakSSML;
    const espeak_ERROR status =
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, flags, nullptr, nullptr);
    if (request.ssml && mayLeaveVoiceChanged(request.text))
        m_keptVoice.clear();
    if (status != EE_OK && !core.cancelled()) {
        core.sendError(request.requestId,
                       "The speech engine could not speak the text (espeak-ng error " +
                           std::to_string(static_cast<int>(status)) + ")");
        return;
    }
    if (!core.cancelled() && !m_endSent)
        core.sendEvent(EventType::End, m_samplesSent, 0);
}

bool EspeakEngine::onSynthChunk(const short* wav, int samples, const void* eventList) noexcept {
    if (!m_core || m_core->poll())
        return true;
    const int chunk = wav ? std::max(0, samples) : 0;
    for (auto* ev = static_cast<const espeak_EVENT*>(eventList);
         ev && ev->type != espeakEVENT_LIST_TERMINATED; ++ev) {
        synthproto::Event m;
        m.requestId = m_core->currentId();
        m.textPosition = ev->text_position;
        m.length = ev->length;
        switch (ev->type) {
        case espeakEVENT_WORD:
            // After a stopped synthesis espeak-ng ends the next one with a word at position
            // 0, which is no word of the text (positions count from 1).
            if (ev->text_position < 1)
                continue;
            m.type = EventType::Word;
            m.textPosition = wordStart(ev->text_position);
            break;
        case espeakEVENT_SENTENCE:
            m.type = EventType::Sentence;
            m.textPosition = wordStart(ev->text_position);
            break;
        case espeakEVENT_MARK:
            m.type = EventType::Mark;
            m.name = unescapeXml(ev->id.name ? ev->id.name : "");
            break;
        case espeakEVENT_PLAY:
            m.type = EventType::Play;
            m.name = unescapeXml(ev->id.name ? ev->id.name : "");
            break;
        case espeakEVENT_PHONEME:
            m.type = EventType::Phoneme;
            m.name.assign(ev->id.string, strnlen(ev->id.string, sizeof ev->id.string));
            break;
        case espeakEVENT_MSG_TERMINATED:
            m.type = EventType::End;
            m_endSent = true;
            break;
        default:
            continue;
        }
        // The sample count from the start of this synthesis. Each event goes out before the
        // audio it stands in and never points into audio already sent, so the reader knows that
        // no event can still come for what it has received.
        m.sample = std::clamp<std::int64_t>(ev->sample, m_samplesSent, m_samplesSent + chunk);
        m_core->send(m);
    }
    if (chunk > 0) {
        m_core->sendAudio(m_sampleRate, scaled(wav, chunk, eventList),
                          static_cast<std::size_t>(chunk));
        m_samplesSent += chunk;
    }
    return m_core->cancelled();
}

double EspeakEngine::gainAt(int position) const {
    const auto after = std::upper_bound(
        m_gains.begin(), m_gains.end(), position,
        [](int p, const std::pair<int, double>& change) { return p < change.first; });
    return after == m_gains.begin() ? 1.0 : std::prev(after)->second;
}

// The chunk at the gain of the words it holds, each from its first sample on.
const short* EspeakEngine::scaled(const short* wav, int chunk, const void* eventList) {
    if (m_gains.empty())
        return wav;
    m_scaled.assign(wav, wav + chunk);
    const auto scale = [this](int from, int to) {
        if (m_gain == 1.0)
            return;
        for (int i = from; i < to; ++i)
            m_scaled[static_cast<std::size_t>(i)] = static_cast<short>(std::clamp<long>(
                std::lround(m_scaled[static_cast<std::size_t>(i)] * m_gain), -32768, 32767));
    };
    int done = 0;
    for (auto* ev = static_cast<const espeak_EVENT*>(eventList);
         ev && ev->type != espeakEVENT_LIST_TERMINATED; ++ev) {
        if (ev->type != espeakEVENT_WORD || ev->text_position < 1)
            continue;
        const int at =
            static_cast<int>(std::clamp<std::int64_t>(ev->sample - m_samplesSent, done, chunk));
        scale(done, at);
        done = at;
        m_gain = gainAt(wordStart(ev->text_position));
    }
    scale(done, chunk);
    return m_scaled.data();
}

int EspeakEngine::wordStart(int position) const {
    // After a full stop that runs into markup ("end. <mark/> Next") espeak-ng puts the next
    // word and sentence one character late, inside the word. A word starts where a word character
    // follows something else.
    auto index = static_cast<std::size_t>(position - 1);
    if (index >= m_text.size())
        return position;
    for (int steps = 0; steps < kMostLettersBack && index > 0 && isWordChar(m_text[index]) &&
                        isWordChar(m_text[index - 1]);
         ++steps)
        --index;
    return static_cast<int>(index) + 1;
}

} // namespace talvira
