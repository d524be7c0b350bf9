#include "SynthWorker.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <sndfile.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace talvira {

using synthproto::EventType;
using synthproto::Message;
using synthproto::MessageType;

namespace {

constexpr int kMaxChannels = 2;
constexpr int kMaxSampleRate = 768000;
constexpr sf_count_t kDecodeBlockFrames = 4096;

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
    if (wav && samples > 0) {
        Message audio;
        audio.type = MessageType::Audio;
        audio.requestId = m_currentId;
        audio.sampleRate = m_sampleRate;
        audio.channels = 1;
        audio.pcm.assign(wav, wav + samples);
        send(audio);
        m_samplesSent += samples;
    }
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
            break;
        case espeakEVENT_SENTENCE:
            m.eventType = EventType::Sentence;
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
        // The sample count from the start of this synthesis; an event never points past the
        // audio already sent, so the reader can place it.
        m.sample = std::clamp<std::int64_t>(ev->sample, 0, m_samplesSent);
        send(m);
    }
    return m_outputBroken || currentCancelled();
}

void SynthWorker::decode(const Message& request) {
    SF_INFO info{};
    SNDFILE* file = sf_open(request.path.c_str(), SFM_READ, &info);
    if (!file) {
        sendError(request.requestId, std::string("not a sound file: ") + sf_strerror(nullptr));
        return;
    }
    if (info.samplerate <= 0 || info.samplerate > kMaxSampleRate || info.channels <= 0) {
        sf_close(file);
        sendError(request.requestId, "The sound file's sample rate of " +
                                         std::to_string(info.samplerate) + " Hz is not supported");
        return;
    }
    const int inChannels = info.channels;
    const int outChannels = std::min(inChannels, kMaxChannels);
    std::vector<short> block(static_cast<std::size_t>(kDecodeBlockFrames) *
                             static_cast<std::size_t>(inChannels));
    while (!currentCancelled() && !m_outputBroken) {
        const sf_count_t frames = sf_readf_short(file, block.data(), kDecodeBlockFrames);
        if (frames <= 0)
            break;
        Message audio;
        audio.type = MessageType::Audio;
        audio.requestId = request.requestId;
        audio.sampleRate = info.samplerate;
        audio.channels = outChannels;
        audio.pcm.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(outChannels));
        for (sf_count_t f = 0; f < frames; ++f) {
            const short* in = block.data() + f * inChannels;
            std::int16_t* out = audio.pcm.data() + f * outChannels;
            if (inChannels <= kMaxChannels) {
                std::copy(in, in + inChannels, out);
                continue;
            }
            // More than two channels: even ones to the left, odd ones to the right.
            long sums[2] = {0, 0};
            int counts[2] = {0, 0};
            for (int c = 0; c < inChannels; ++c) {
                sums[c % 2] += in[c];
                ++counts[c % 2];
            }
            out[0] = static_cast<std::int16_t>(sums[0] / counts[0]);
            out[1] = static_cast<std::int16_t>(sums[1] / counts[1]);
        }
        send(audio);
        pollRequests(false);
    }
    sf_close(file);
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

void SynthWorker::sendError(std::uint32_t id, const std::string& text) {
    Message m;
    m.type = MessageType::Error;
    m.requestId = id;
    m.error = text;
    send(m);
}

} // namespace talvira
