#include "platform/speech/engine/SynthesisRun.h"

#include "platform/speech/base/SpeakFlags.h"
#include "platform/speech/engine/EventClock.h"
#include "platform/speech/text/RateMap.h"
#include "platform/speech/workers/WorkerHang.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace talvira {

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWorkerPollMs = 4;  // how long one read from the worker may wait
constexpr int kChunkMs = 4;       // one device write; the event clock is read between
constexpr int kLookaheadMs = 250; // converted audio kept ready ahead of the device
// The most of a text's leading silence dropped on an idle device: the engine's own gap before
// its first sound, little enough that a break the text begins with keeps nearly all of it.
constexpr int kDroppedLeadMs = 20;
// Below this a sample counts as that silence (about -54 dBFS, some 45 dB under the voices'
// speech): Flite's SLT opens "Hello" with 17 ms of an /h/ rising from the noise floor to it.
constexpr int kSilentLevel = 64;

} // namespace

SynthesisRun::SynthesisRun(std::unique_ptr<WorkerClient> worker,
                           std::vector<SpObjectTokenPtr> voices, EventClock& clock,
                           Listener& listener, WorkerStarter startWorker)
    : m_worker(std::move(worker)), m_startWorker(std::move(startWorker)),
      m_voices(std::move(voices)), m_clock(clock), m_listener(listener) {
    if (!m_startWorker)
        m_startWorker = [] { return WorkerClient::start(); };
    if (!m_voices.empty())
        m_lastVoiceId = m_voices.front()->Id().toStdString();
}

SynthesisRun::~SynthesisRun() = default;

void SynthesisRun::begin(SpeakRequest request, AudioOutput& output) {
    Q_ASSERT(std::this_thread::get_id() == m_engineThread);
    m_output = &output;
    m_stream = std::make_unique<Stream>();
    Stream& st = *m_stream;
    st.request = std::move(request);
    st.outBase = output.writtenBytes();
    st.reader = std::make_unique<SegmentReader>(
        SegmentReader::Stream{m_clock, st.request.streamNum, st.outBase, output.format(),
                              st.pending, m_voices, st.request.voiceToken, m_volume});
    schedule(0, EngineEvent::StartStream{});
    if (st.request.voiceId != m_lastVoiceId && st.request.voiceToken)
        schedule(0, EngineEvent::VoiceChange{st.request.voiceToken});
    m_lastVoiceId = st.request.voiceId;
    if (st.request.prepared) {
        st.text.prepared = std::move(*st.request.prepared);
        st.request.prepared.reset();
        st.text.text = st.request.text;
        setText();
    } else {
        startSegment(0, true);
    }
}

void SynthesisRun::setText() {
    Stream& st = *m_stream;
    SpokenText& text = st.text;
    text.sentences = enginetext::sentenceStarts(text.prepared.utf8, text.prepared.ssml);
    if (text.prepared.ssml)
        text.switches = enginetext::voiceSwitches(text.prepared.utf8);
    st.reader->readText(text, st.plan);
    if (text.prepared.utf8.empty()) {
        st.reader->startDone();
        updateReleaseLimit();
        return;
    }
    // The runs need the voices' engines and rates, which the worker tells.
    if (!text.switches.empty() && !ensureWorker())
        return;
    st.plan = VoicePlan(text, {st.request.voiceId, st.request.voiceToken}, m_voices,
                        st.request.documentFolder, m_worker.get());
    // espeak-ng would choose a voice of its own for a language no voice has.
    for (const auto& [from, to] : st.plan.unmatchedLanguages())
        enginetext::blankCodePoints(text.prepared.utf8, from, to);
    if (m_output->abilities().writtenInPieces && startPieces())
        return;
    startSegment(0, false);
    if (!m_stream)
        return; // no worker could start: the stream failed
    // espeak-ng begins a text with up to 12 ms of exact zeros (before "Hello"), Flite with its
    // noise floor; on a device that plays nothing else they are only a wait before the first
    // word. Into a file, or after other audio, they are the pause they always were.
    if (m_output->abilities().pacedByPlayClock &&
        m_output->playedBytes() >= m_output->writtenBytes())
        st.reader->dropLeadingSilence(kDroppedLeadMs, kSilentLevel);
}

bool SynthesisRun::ensureWorker() {
    if (m_worker && m_worker->alive())
        return true;
    m_worker.reset();
    try {
        m_worker = m_startWorker();
    } catch (const SpeechError& err) {
        fail(err.what());
        return false;
    }
    m_listener.workerChanged(m_worker->pid());
    return true;
}

void SynthesisRun::prepareVoice(const std::string& voiceId) {
    if (m_worker && m_worker->alive())
        m_worker->prepareVoice(voiceId);
}

SynthSettings SynthesisRun::settings(const std::string& voiceId) const {
    const RateSetting r = rateSetting(m_rate);
    SynthSettings settings;
    settings.voiceId = voiceId;
    settings.wordsPerMinute = r.wordsPerMinute;
    settings.wordGap10ms = r.wordGap10ms;
    settings.punctuation = m_stream->request.flags & speakflags::kNLPSpeakPunc;
    return settings;
}

void SynthesisRun::startSegment(int fromIndex, bool decoding, bool heard) {
    Stream& st = *m_stream;
    SegmentReader::Start start;
    start.requestId = m_nextRequest++;
    start.decoding = decoding;
    start.startIndex = fromIndex;
    // Audio converted but not yet written comes before this segment's.
    start.baseBytes = streamBytes() + static_cast<std::int64_t>(st.pending.unwritten());
    start.voiceId = st.request.voiceId;
    int sound = -1;
    if (!decoding && !st.plan.runs().empty()) {
        const VoicePlan::Run& run = st.plan.runAt(fromIndex);
        start.voiceId = run.voiceId;
        start.endIndex = st.plan.runEnd(fromIndex);
        if (run.sound >= 0 && run.from == fromIndex && !m_speakFallback)
            sound = run.sound;
    }
    SegmentReader& reader = *st.reader;
    reader.start(start);
    if (heard)
        m_clock.setHeardTextIndex(fromIndex);
    updateReleaseLimit();
    if (!ensureWorker())
        return;
    m_lastWorkerMessage = Clock::now();
    try {
        if (decoding) {
            m_worker->decodeFile(start.requestId, QFile::encodeName(st.request.text).toStdString());
            return;
        }
        if (sound >= 0 && startSound(sound))
            return;
        reader.convertFrom(m_worker->sampleRate(start.voiceId));
        const PreparedText& prepared = st.text.prepared;
        if (fromIndex == 0 && start.endIndex == std::numeric_limits<int>::max()) {
            m_worker->speakText(start.requestId, prepared.utf8, prepared.ssml,
                                settings(start.voiceId));
        } else {
            int prefix = 0;
            const std::string text = enginetext::textFrom(prepared.utf8, prepared.ssml, fromIndex,
                                                          prefix, start.endIndex);
            reader.setPrefix(prefix);
            m_worker->speakText(start.requestId, text, prepared.ssml, settings(start.voiceId));
        }
    } catch (const SpeechError& err) {
        workerFailed(err.what());
    }
}

void SynthesisRun::cancelSegment() {
    // Ending the pieces ends their workers; the stream's own worker has nothing under way.
    if (m_pieces) {
        m_pieces.reset();
        return;
    }
    if (!m_worker || m_stream->reader->isDone())
        return;
    try {
        m_worker->cancel(m_stream->reader->requestId());
    } catch (const SpeechError&) {
        // A worker that cannot take the cancel is gone; the next read reports its death.
    }
}

bool SynthesisRun::advance() {
    Q_ASSERT(std::this_thread::get_id() == m_engineThread);
    if (m_pieces)
        return advancePieces();
    if (startNextRun())
        return true;
    // Keep a short stretch of audio (and so its events) ahead of what the device has taken,
    // reading from the worker only while that stretch is short.
    Stream& st = *m_stream;
    const std::size_t unwritten = st.pending.unwritten();
    if (!st.reader->isDone() && (unwritten < lookaheadBytes() ||
                                 !m_output->abilities().pacedByPlayClock || phonemeWaitsNearby())) {
        if (readWorker(unwritten > 0 ? 0 : kWorkerPollMs) || unwritten == 0)
            return true;
    }
    if (unwritten > 0) {
        writeSome();
        return true;
    }
    return !st.reader->isDone();
}

// The run under way has all its audio: the next one starts at once, behind what waits to be
// written, while what is heard is still the run before.
bool SynthesisRun::startNextRun() {
    const SegmentReader& reader = *m_stream->reader;
    if (!reader.isDone() || (reader.decoding() && !reader.soundRun()) || !reader.hasText() ||
        reader.endIndex() == std::numeric_limits<int>::max())
        return false;
    startSegment(reader.endIndex(), false, false);
    return true;
}

// A phoneme is raised once the next one tells its duration. A long one (the pause at a sentence
// end) would outlast the look-ahead and be raised late: read on until it is complete, before
// its frame is written.
bool SynthesisRun::phonemeWaitsNearby() const {
    const std::optional<std::int64_t> held = m_stream->reader->heldPhonemeByte();
    return held && *held < m_output->writtenBytes() + static_cast<std::int64_t>(lookaheadBytes());
}

std::size_t SynthesisRun::lookaheadBytes() const {
    const PcmFormat format = m_output->format();
    return static_cast<std::size_t>(format.bytesPerFrame()) *
           static_cast<std::size_t>(format.rate * kLookaheadMs / 1000);
}

bool SynthesisRun::readWorker(int timeoutMs) {
    std::optional<WorkerMessage> message;
    try {
        message = m_worker->next(timeoutMs);
    } catch (const SpeechError& err) {
        workerFailed(err.what());
        return true;
    }
    if (!message) {
        if (Clock::now() - m_lastWorkerMessage > workerHangTimeout()) {
            workerFailed("The speech engine stopped responding and was ended");
            return true;
        }
        return false;
    }
    m_lastWorkerMessage = Clock::now();
    if (const auto* died = message->as<WorkerMessage::Died>()) {
        workerFailed(died->text);
        return true;
    }
    if (message->requestId != m_stream->reader->requestId())
        return true; // the tail of a cancelled request
    dispatch(*message);
    if (m_stream)
        updateReleaseLimit();
    return true;
}

void SynthesisRun::dispatch(WorkerMessage& message) {
    SegmentReader& reader = *m_stream->reader;
    if (auto* audio = message.as<WorkerMessage::Audio>()) {
        reader.onAudio(*audio);
    } else if (const auto* event = message.as<WorkerMessage::Event>()) {
        reader.onEvent(*event);
    } else if (message.is<WorkerMessage::Done>()) {
        reader.onDone();
    } else if (const auto* error = message.as<WorkerMessage::Error>()) {
        if (reader.soundRun())
            speakFallback(QString::fromStdString(error->text));
        else if (reader.decoding() && error->kind == WorkerMessage::ErrorKind::NotSoundFile)
            onFileNotSound(error->text);
        else
            fail(error->text);
    }
}

void SynthesisRun::writeSome() {
    PendingAudio& pending = m_stream->pending;
    const std::size_t left = pending.unwritten();
    std::size_t bytes = left;
    if (m_output->abilities().pacedByPlayClock) {
        const PcmFormat format = m_output->format();
        const std::size_t chunk =
            static_cast<std::size_t>(format.bytesPerFrame()) *
            static_cast<std::size_t>(std::max(1, format.rate * kChunkMs / 1000));
        bytes = std::min(left, chunk);
    }
    pending.at += m_output->write(pending.bytes.data() + pending.at, bytes);
    if (pending.at >= pending.bytes.size())
        pending.clear();
    m_lastWorkerMessage = Clock::now();
}

void SynthesisRun::finish() {
    const int streamNum = m_stream->request.streamNum;
    m_pieces.reset();
    m_clock.releaseAllThen(m_stream->reader->event(streamBytes(), EngineEvent::EndStream{}));
    m_stream.reset();
    m_output = nullptr;
    m_listener.streamEnded(streamNum);
}

void SynthesisRun::endNow() {
    Stream& st = *m_stream;
    cancelSegment();
    if (m_output)
        m_listener.unheardAudioLeft();
    st.pending.clear();
    m_clock.dropUnplayed();
    finish();
}

void SynthesisRun::fail(const std::string& description) {
    // Posted before the stream ends: ending it wakes WaitUntilDone, and a caller that then
    // handles what is queued (the save) must find the failure there, or it keeps a cut file.
    m_clock.post({0, 0, EngineEvent::Failed{QString::fromStdString(description)}});
    if (m_stream)
        endNow();
}

void SynthesisRun::workerFailed(const std::string& description) {
    m_worker.reset();
    m_listener.workerChanged(0);
    fail(description);
}

void SynthesisRun::setRate(int rate) {
    if (rate == m_rate)
        return;
    m_rate = rate;
    // Heard within a fraction of a second: synthesis restarts at the word being heard.
    if (m_stream && m_stream->reader->hasText() && !m_stream->reader->decoding() &&
        !m_stream->reader->isDone())
        restartAt(m_clock.heardTextIndex());
}

void SynthesisRun::setVolume(int volume) {
    m_volume = volume;
    if (m_stream)
        m_stream->reader->setVolume(volume);
}

void SynthesisRun::resumed() {
    m_lastWorkerMessage = Clock::now();
}

void SynthesisRun::restartAt(int index) {
    Stream& st = *m_stream;
    cancelSegment();
    m_output->flush();
    st.pending.clear();
    m_clock.dropUnplayed();
    st.reader->restartAt(index, streamBytes());
    startSegment(index, false);
}

int SynthesisRun::skip(int count) {
    Q_ASSERT(std::this_thread::get_id() == m_engineThread);
    if (!m_stream || !m_stream->reader->hasText() || m_stream->reader->decoding())
        return 0;
    const auto& starts = m_stream->text.sentences;
    const int heard = m_clock.heardTextIndex();
    const int current =
        std::max(0, static_cast<int>(std::upper_bound(starts.begin(), starts.end(), heard) -
                                     starts.begin()) -
                        1);
    const int size = static_cast<int>(starts.size());
    int target = std::max(0, current + count);
    if (target >= size) {
        endNow();
        return size - current;
    }
    restartAt(starts[static_cast<std::size_t>(target)]);
    return target - current;
}

void SynthesisRun::abandon() {
    if (m_stream)
        cancelSegment();
    m_stream.reset();
    m_output = nullptr;
}

void SynthesisRun::stopWorker() {
    m_worker.reset();
    m_listener.workerChanged(0);
}

// Events reach the window in stream-position order only if none can still come before them.
void SynthesisRun::updateReleaseLimit() {
    m_clock.setReleaseLimit(m_stream ? m_stream->reader->unsureFromByte()
                                     : std::numeric_limits<std::int64_t>::max());
}

void SynthesisRun::schedule(std::int64_t streamPos, EngineEvent::Payload payload) {
    m_stream->reader->schedule(streamPos, std::move(payload));
}

std::int64_t SynthesisRun::streamBytes() const {
    if (!m_stream || !m_output)
        return 0;
    return std::max<std::int64_t>(0, m_output->writtenBytes() - m_stream->outBase);
}

} // namespace talvira
