#include "platform/synth/worker/SynthWorker.h"

#include "platform/synth/worker/SoundFile.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwctype>

namespace talvira {

using synthproto::ErrorKind;
using synthproto::EventType;
using synthproto::Message;
using synthproto::MessageType;

namespace {

// espeak-ng's callback carries no context of ours that is always set; the process has one
// worker on one thread.
SynthWorker* g_worker = nullptr;

int synthCallback(short* wav, int samples, espeak_EVENT* events) noexcept {
    return (g_worker && g_worker->onSynthChunk(wav, samples, events)) ? 1 : 0;
}

// An <audio> element becomes a play event for the window's side to report; espeak-ng then
// neither reads the file nor speaks the alternative text.
int uriCallback(int /*type*/, const char* /*uri*/, const char* /*base*/) noexcept {
    return 0;
}

std::string firstLanguage(const char* languages) {
    // A list of (priority byte, zero-terminated name) pairs.
    if (!languages || !languages[0])
        return {};
    return std::string(languages + 1);
}

// espeak-ng hands SSML attribute values (mark names, audio sources) over as they stand in
// the markup, entities and all.
std::string unescapeXml(const std::string& s) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&')
            for (const auto& e : kEntities)
                if (s.compare(i, std::strlen(e.entity), e.entity) == 0) {
                    out += e.c;
                    i += std::strlen(e.entity);
                    replaced = true;
                    break;
                }
        if (!replaced)
            out += s[i++];
    }
    return out;
}

// The text's code points, as espeak-ng counts them; a byte that is not UTF-8 counts as one.
std::u32string decodeUtf8(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        std::size_t j = i + 1;
        for (; j < s.size() && j <= i + static_cast<std::size_t>(extra); ++j) {
            const auto next = static_cast<unsigned char>(s[j]);
            if ((next & 0xC0) != 0x80)
                break;
            c = (c << 6) | (next & 0x3F);
        }
        if (j != i + 1 + static_cast<std::size_t>(extra)) {
            c = U'\uFFFD';
            j = i + 1;
        }
        out.push_back(c);
        i = j;
    }
    return out;
}

bool isWordChar(char32_t c) {
    static const locale_t utf8 =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80 || !utf8)
        return std::isalnum(static_cast<int>(c & 0x7F)) && c < 0x80;
    return iswalnum_l(static_cast<wint_t>(c), utf8);
}

} // namespace

SynthWorker::SynthWorker(int requestFd, int answerFd)
    : m_requestFd(requestFd), m_answerFd(answerFd) {
    g_worker = this;
}

bool SynthWorker::initialiseEngine() {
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
        m_initError = "The speech engine cannot start: espeak-ng found no data in ";
        m_initError += path ? path : "its data folder";
        if (status != ENS_OK) {
            char buffer[512] = {};
            espeak_ng_GetStatusCodeMessage(status, buffer, sizeof buffer);
            m_initError += std::string(" (") + buffer + ")";
        }
        return false;
    }
    m_sampleRate = rate;
    espeak_SetSynthCallback(synthCallback);
    espeak_SetUriCallback(uriCallback);
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (int i = 0; list && list[i]; ++i) {
        const espeak_VOICE* v = list[i];
        m_voices.push_back({v->identifier ? v->identifier : "", v->name ? v->name : "",
                            firstLanguage(v->languages)});
    }
    if (m_voices.empty()) {
        m_initError = "The speech engine cannot start: espeak-ng lists no voices";
        return false;
    }
    return true;
}

int SynthWorker::run() {
    const bool ready = initialiseEngine();
    sendHello();
    if (!ready)
        return 1;
    while (!m_quit && !m_outputBroken) {
        if (m_queue.empty()) {
            pollRequests(true);
            continue;
        }
        Message request = std::move(m_queue.front());
        m_queue.pop_front();
        serve(request);
    }
    return 0;
}

void SynthWorker::sendHello() {
    Message m;
    m.type = MessageType::HelloAnswer;
    m.sampleRate = m_sampleRate;
    m.voices = m_voices;
    m.error = m_initError;
    send(m);
}

void SynthWorker::serve(const Message& request) {
    switch (request.type) {
    case MessageType::Hello:
        sendHello();
        return;
    case MessageType::Speak:
    case MessageType::Decode: {
        auto it = std::find(m_cancelledQueued.begin(), m_cancelledQueued.end(), request.requestId);
        if (it != m_cancelledQueued.end()) {
            m_cancelledQueued.erase(it);
            sendDone(request.requestId);
            return;
        }
        m_currentId = request.requestId;
        m_busy = true;
        m_cancelCurrent = false;
        if (request.type == MessageType::Speak)
            speak(request);
        else
            decode(request);
        m_busy = false;
        return;
    }
    default:
        return; // answers sent to us, or stray cancels: nothing to do
    }
}

void SynthWorker::speak(const Message& request) {
    // Every request names its voice, or gets the default one: an earlier request's voice (or
    // a voice its markup switched to) must not linger.
    const std::string voice = request.voiceId.empty() ? "en" : request.voiceId;
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
        sendError(request.requestId, "The voice " + request.voiceId + " cannot be loaded");
        return;
    }
    espeak_SetParameter(espeakRATE, std::clamp(request.wordsPerMinute, 80, 450), 0);
    espeak_SetParameter(espeakWORDGAP, std::max(0, request.wordGap10ms), 0);
    espeak_SetParameter(espeakPUNCTUATION, request.punctuation ? espeakPUNCT_ALL : espeakPUNCT_NONE,
                        0);
    m_samplesSent = 0;
    m_endSent = false;
    m_text = decodeUtf8(request.text);
    unsigned int flags = espeakCHARS_UTF8;
    if (request.ssml)
        flags |= espeakSSML;
    const espeak_ERROR status = espeak_Synth(request.text.c_str(), request.text.size() + 1, 0,
                                             POS_CHARACTER, 0, flags, nullptr, nullptr);
    if (status != EE_OK && !currentCancelled()) {
        sendError(request.requestId,
                  "The speech engine could not speak the text (espeak-ng error " +
                      std::to_string(static_cast<int>(status)) + ")");
        return;
    }
    if (!currentCancelled() && !m_endSent) {
        Message end;
        end.type = MessageType::Event;
        end.requestId = request.requestId;
        end.eventType = EventType::End;
        end.sample = m_samplesSent;
        send(end);
    }
    sendDone(request.requestId);
}

bool SynthWorker::onSynthChunk(const short* wav, int samples, const void* eventList) noexcept {
    if (m_outputBroken)
        return true;
    pollRequests(false);
    if (currentCancelled())
        return true;
    const int chunk = wav ? std::max(0, samples) : 0;
    for (auto* ev = static_cast<const espeak_EVENT*>(eventList);
         ev && ev->type != espeakEVENT_LIST_TERMINATED; ++ev) {
        Message m;
        m.type = MessageType::Event;
        m.requestId = m_currentId;
        m.textPosition = ev->text_position;
        m.length = ev->length;
        switch (ev->type) {
        case espeakEVENT_WORD:
            // After a stopped synthesis espeak-ng ends the next one with a word at position
            // 0, which is no word of the text (positions count from 1).
            if (ev->text_position < 1)
                continue;
            m.eventType = EventType::Word;
            m.textPosition = wordStart(ev->text_position);
            break;
        case espeakEVENT_SENTENCE:
            m.eventType = EventType::Sentence;
            m.textPosition = wordStart(ev->text_position);
            break;
        case espeakEVENT_MARK:
            m.eventType = EventType::Mark;
            m.name = unescapeXml(ev->id.name ? ev->id.name : "");
            break;
        case espeakEVENT_PLAY:
            m.eventType = EventType::Play;
            m.name = unescapeXml(ev->id.name ? ev->id.name : "");
            break;
        case espeakEVENT_PHONEME:
            m.eventType = EventType::Phoneme;
            m.name.assign(ev->id.string, strnlen(ev->id.string, sizeof ev->id.string));
            break;
        case espeakEVENT_MSG_TERMINATED:
            m.eventType = EventType::End;
            m_endSent = true;
            break;
        default:
            continue;
        }
        // The sample count from the start of this synthesis. Each event goes out before the
        // audio it stands in and never points into audio already sent, so the reader knows that
        // no event can still come for what it has received.
        m.sample = std::clamp<std::int64_t>(ev->sample, m_samplesSent, m_samplesSent + chunk);
        send(m);
    }
    if (chunk > 0) {
        Message audio;
        audio.type = MessageType::Audio;
        audio.requestId = m_currentId;
        audio.sampleRate = m_sampleRate;
        audio.channels = 1;
        audio.pcm.assign(wav, wav + chunk);
        send(audio);
        m_samplesSent += chunk;
    }
    return m_outputBroken || currentCancelled();
}

int SynthWorker::wordStart(int position) const {
    // After a full stop that runs into markup ("end. <mark/> Next") espeak-ng puts the next
    // word and sentence one character late, inside the word. A word starts where a word character
    // follows something else.
    auto index = static_cast<std::size_t>(position - 1);
    if (index >= m_text.size())
        return position;
    for (int steps = 0;
         steps < 64 && index > 0 && isWordChar(m_text[index]) && isWordChar(m_text[index - 1]);
         ++steps)
        --index;
    return static_cast<int>(index) + 1;
}

void SynthWorker::decode(const Message& request) {
    bool notSoundFile = false;
    const std::string error = decodeSoundFile(
        request.path,
        [&](int sampleRate, int channels, std::vector<std::int16_t>&& pcm) {
            if (currentCancelled() || m_outputBroken)
                return false;
            Message audio;
            audio.type = MessageType::Audio;
            audio.requestId = request.requestId;
            audio.sampleRate = sampleRate;
            audio.channels = channels;
            audio.pcm = std::move(pcm);
            send(audio);
            pollRequests(false);
            return !currentCancelled() && !m_outputBroken;
        },
        &notSoundFile);
    if (!error.empty()) {
        sendError(request.requestId, error,
                  notSoundFile ? ErrorKind::NotSoundFile : ErrorKind::Failed);
        return;
    }
    sendDone(request.requestId);
}

void SynthWorker::pollRequests(bool wait) {
    for (;;) {
        pollfd pfd{m_requestFd, POLLIN, 0};
        const int ready = poll(&pfd, 1, wait ? -1 : 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        char buffer[65536];
        const ssize_t n = read(m_requestFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            m_quit = true; // the window's end is gone
            return;
        }
        std::vector<Message> messages;
        const bool ok =
            m_reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), messages);
        for (Message& m : messages)
            take(std::move(m));
        if (!ok) {
            m_quit = true; // nothing after a corrupt frame can be trusted
            return;
        }
        wait = false; // take whatever else is there, without waiting
    }
}

void SynthWorker::take(Message&& m) {
    switch (m.type) {
    case MessageType::Quit:
        m_quit = true;
        return;
    case MessageType::Cancel:
        if (m_busy && m.requestId == m_currentId) {
            m_cancelCurrent = true;
            return;
        }
        for (const Message& queued : m_queue)
            if (queued.requestId == m.requestId &&
                (queued.type == MessageType::Speak || queued.type == MessageType::Decode)) {
                m_cancelledQueued.push_back(m.requestId);
                return;
            }
        return; // already finished
    default:
        m_queue.push_back(std::move(m));
    }
}

void SynthWorker::send(const Message& m) {
    if (m_outputBroken)
        return;
    const std::string frame = synthproto::encodeFrame(m);
    std::size_t done = 0;
    while (done < frame.size()) {
        // Blocks while the window is not reading: that bounds how far synthesis runs ahead.
        const ssize_t n = write(m_answerFd, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_outputBroken = true;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void SynthWorker::sendDone(std::uint32_t id) {
    Message m;
    m.type = MessageType::Done;
    m.requestId = id;
    send(m);
}

void SynthWorker::sendError(std::uint32_t id, const std::string& text, ErrorKind kind) {
    Message m;
    m.type = MessageType::Error;
    m.requestId = id;
    m.error = text;
    m.errorKind = kind;
    send(m);
}

} // namespace talvira
