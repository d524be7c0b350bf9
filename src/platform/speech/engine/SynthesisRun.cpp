#include "platform/speech/engine/SynthesisRun.h"

#include "platform/speech/base/SpeakFlags.h"
#include "platform/speech/engine/EventClock.h"
#include "platform/speech/text/LocaleText.h"
#include "platform/speech/text/RateMap.h"
#include "platform/speech/workers/WorkerHang.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace talvira {

using synthesis::Segment;
using synthesis::Stream;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWorkerPollMs = 4;  // how long one read from the worker may wait
constexpr int kChunkMs = 4;       // one device write; the event clock is read between
constexpr int kLookaheadMs = 250; // converted audio kept ready ahead of the device
// The most of a text's leading silence dropped on an idle device: the engine's own gap before
// its first sound, little enough that a break the text begins with keeps nearly all of it.
constexpr int kDroppedLeadMs = 20;

// A file the user means as sound: named like one, or holding what no text holds (a zero byte,
// as raw samples and every binary header have).
bool looksLikeSoundFile(const QString& path, const QByteArray& bytes) {
    static const QStringList kSoundSuffixes = {
        QStringLiteral("wav"),  QStringLiteral("wave"), QStringLiteral("flac"),
        QStringLiteral("ogg"),  QStringLiteral("oga"),  QStringLiteral("opus"),
        QStringLiteral("mp3"),  QStringLiteral("aif"),  QStringLiteral("aiff"),
        QStringLiteral("aifc"), QStringLiteral("au"),   QStringLiteral("snd"),
        QStringLiteral("caf"),  QStringLiteral("w64"),  QStringLiteral("rf64"),
        QStringLiteral("voc"),  QStringLiteral("raw"),  QStringLiteral("pcm")};
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && dot > path.lastIndexOf(QLatin1Char('/')) &&
        kSoundSuffixes.contains(path.mid(dot + 1).toLower()))
        return true;
    return bytes.left(4096).contains('\0');
}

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
    st.voice = st.request.voiceToken;
    schedule(0, EngineEvent::StartStream{});
    if (st.request.voiceId != m_lastVoiceId && st.voice)
        schedule(0, EngineEvent::VoiceChange{st.voice});
    m_lastVoiceId = st.request.voiceId;
    if (st.request.prepared) {
        st.prepared = std::move(*st.request.prepared);
        st.request.prepared.reset();
        st.text = st.request.text;
        setText();
    } else {
        startSegment(0, true);
    }
}

void SynthesisRun::setText() {
    Stream& st = *m_stream;
    st.hasText = true;
    st.words = WrittenWordScanner(&st.text, st.prepared.ssml);
    st.sentences = enginetext::sentenceStarts(st.prepared.utf8, st.prepared.ssml);
    if (st.prepared.ssml)
        st.switches = enginetext::voiceSwitches(st.prepared.utf8);
    if (st.prepared.utf8.empty()) {
        st.segment = Segment{};
        st.segment.done = true;
        updateReleaseLimit();
        return;
    }
    // The runs need the voices' engines and rates, which the worker tells.
    if (!st.switches.empty() && !ensureWorker())
        return;
    findRuns();
    if (m_output->abilities().writtenInPieces && startPieces())
        return;
    startSegment(0, false);
    // espeak-ng begins a text with up to 12 ms of exact zeros (before "Hello"); on a device
    // that plays nothing else they are only a wait before the first word. Into a file, or
    // after other audio, they are the pause they always were.
    if (m_output->abilities().pacedByPlayClock &&
        m_output->playedBytes() >= m_output->writtenBytes())
        m_stream->segment.dropLeadMs = kDroppedLeadMs;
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
    st.segment = Segment{};
    Segment& seg = st.segment;
    seg.requestId = m_nextRequest++;
    seg.decoding = decoding;
    seg.startIndex = fromIndex;
    // Audio converted but not yet written comes before this segment's.
    seg.baseBytes = streamBytes() + static_cast<std::int64_t>(st.pending.size() - st.pendingAt);
    seg.voiceId = st.request.voiceId;
    int sound = -1;
    if (!decoding && !st.runs.empty()) {
        const synthesis::Run& run = runAt(fromIndex);
        seg.voiceId = run.voiceId;
        seg.endIndex = runEnd(fromIndex);
        if (run.sound >= 0 && run.from == fromIndex && !m_speakFallback)
            sound = run.sound;
    }
    if (heard)
        m_clock.setHeardTextIndex(fromIndex);
    updateReleaseLimit();
    if (!ensureWorker())
        return;
    m_lastWorkerMessage = Clock::now();
    try {
        if (decoding) {
            m_worker->decodeFile(seg.requestId, QFile::encodeName(st.request.text).toStdString());
            return;
        }
        if (sound >= 0 && startSound(sound))
            return;
        seg.inRate = m_worker->sampleRate(seg.voiceId);
        seg.converter = std::make_unique<Converter>(seg.inRate, 1, m_output->format());
        seg.converter->setGain(m_volume / 100.0);
        if (fromIndex == 0 && seg.endIndex == std::numeric_limits<int>::max()) {
            m_worker->speakText(seg.requestId, st.prepared.utf8, st.prepared.ssml,
                                settings(seg.voiceId));
        } else {
            const std::string text = enginetext::textFrom(st.prepared.utf8, st.prepared.ssml,
                                                          fromIndex, seg.prefix, seg.endIndex);
            m_worker->speakText(seg.requestId, text, st.prepared.ssml, settings(seg.voiceId));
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
    if (!m_worker || m_stream->segment.done)
        return;
    try {
        m_worker->cancel(m_stream->segment.requestId);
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
    const std::size_t unwritten = st.pending.size() - st.pendingAt;
    if (!st.segment.done &&
        (unwritten < lookaheadBytes() || !m_output->abilities().pacedByPlayClock ||
         phonemeWaitsNearby())) {
        if (readWorker(unwritten > 0 ? 0 : kWorkerPollMs) || unwritten == 0)
            return true;
    }
    if (unwritten > 0) {
        writeSome();
        return true;
    }
    return !st.segment.done;
}

// A phoneme is raised once the next one tells its duration. A long one (the pause at a sentence
// end) would outlast the look-ahead and be raised late: read on until it is complete, before
// its frame is written.
bool SynthesisRun::phonemeWaitsNearby() const {
    const Segment& seg = m_stream->segment;
    return seg.heldPhoneme &&
           m_stream->outBase + positionOf(seg.heldPhoneme->sample) <
               m_output->writtenBytes() + static_cast<std::int64_t>(lookaheadBytes());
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
    if (message->kind == WorkerMessage::Kind::Died) {
        workerFailed(message->error);
        return true;
    }
    if (message->requestId != m_stream->segment.requestId)
        return true; // the tail of a cancelled request
    dispatch(*message);
    if (m_stream)
        updateReleaseLimit();
    return true;
}

void SynthesisRun::dispatch(WorkerMessage& message) {
    switch (message.kind) {
    case WorkerMessage::Kind::Audio:
        onAudio(message);
        break;
    case WorkerMessage::Kind::Event:
        onEvent(message.event);
        break;
    case WorkerMessage::Kind::Done:
        onDone();
        break;
    case WorkerMessage::Kind::Error:
        if (m_stream->segment.soundRun)
            speakFallback(QString::fromStdString(message.error));
        else if (m_stream->segment.decoding &&
                 message.errorKind == WorkerMessage::ErrorKind::NotSoundFile)
            onFileNotSound(message.error);
        else
            fail(message.error);
        break;
    case WorkerMessage::Kind::Died:
        break;
    }
}

void SynthesisRun::onFileNotSound(const std::string& whyNotSound) {
    Stream& st = *m_stream;
    QFile file(st.request.text);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Cannot open %1: %2")
                 .arg(st.request.text, file.errorString())
                 .toStdString());
        return;
    }
    const QByteArray bytes = file.readAll();
    // Read as text, an empty file or one named or made like a sound file would be silence
    // or noise spoken without a word of why.
    if (bytes.isEmpty()) {
        fail(QStringLiteral("Cannot play %1: the file is empty").arg(st.request.text).toStdString());
        return;
    }
    if (looksLikeSoundFile(st.request.text, bytes)) {
        fail(QStringLiteral("Cannot play %1: %2")
                 .arg(st.request.text, QString::fromStdString(whyNotSound))
                 .toStdString());
        return;
    }
    const QString text = decodeTextFileBytes(bytes);
    st.request.documentFolder = QFileInfo(st.request.text).absolutePath();
    const bool xml = speakflags::readsAsXml(text, st.request.flags);
    try {
        st.prepared = xml ? prepareXmlText(text, st.request.startState) : preparePlainText(text);
    } catch (const SpeechError& err) {
        fail(err.what());
        return;
    }
    st.text = text;
    setText();
}

QString SynthesisRun::soundPath(const PreparedText::Sound& sound, QString& why) const {
    const QString src = sound.src.trimmed();
    if (src.isEmpty()) {
        why = QStringLiteral("it names no file");
        return {};
    }
    QString path = src;
    const QUrl url(src);
    // A one-letter scheme would be a drive, which this system has none of: a path.
    if (url.scheme().size() > 1) {
        if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
            why = QStringLiteral("%1: addresses are never fetched, only local sound files "
                                 "are played")
                      .arg(url.scheme());
            return {};
        }
        path = url.toLocalFile();
        if (path.isEmpty() || !url.host().isEmpty()) {
            why = QStringLiteral("it names no file on this computer");
            return {};
        }
    }
    const QString& folder = m_stream->request.documentFolder;
    const QFileInfo info(QDir(folder.isEmpty() ? QDir::currentPath() : folder), path);
    const QString absolute = info.absoluteFilePath();
    if (!info.exists())
        why = QStringLiteral("%1 does not exist").arg(absolute);
    else if (!info.isFile())
        why = QStringLiteral("%1 is not a file").arg(absolute);
    else if (!info.isReadable())
        why = QStringLiteral("%1 cannot be read: Permission denied").arg(absolute);
    else
        return absolute;
    return {};
}

QString SynthesisRun::soundNotPlayed(const PreparedText::Sound& sound, const QString& why) {
    return QStringLiteral("<audio src=\"%1\"> is not played: %2; its text is spoken instead")
        .arg(sound.src, why);
}

// The sound of an <audio> element, decoded by the worker into the stream at the run's place;
// false when it is not played (its text is then spoken, and the log says why).
bool SynthesisRun::startSound(int soundIndex) {
    Stream& st = *m_stream;
    Segment& seg = st.segment;
    const PreparedText::Sound& sound = st.prepared.sounds[static_cast<std::size_t>(soundIndex)];
    QString why;
    const QString path = soundPath(sound, why);
    if (path.isEmpty()) { // gone since the stream started
        schedule(seg.baseBytes, EngineEvent::EnginePrivate{QVariant(sound.src)});
        schedule(seg.baseBytes, EngineEvent::Notice{soundNotPlayed(sound, why)});
        return false;
    }
    seg.decoding = true;
    seg.soundRun = true;
    seg.soundSrc = sound.src;
    m_worker->decodeFile(seg.requestId, QFile::encodeName(path).toStdString());
    return true;
}

// The worker could not decode an <audio> element's file: its text is spoken in its place.
void SynthesisRun::speakFallback(const QString& why) {
    Stream& st = *m_stream;
    const int from = st.segment.startIndex;
    const synthesis::Run& run = runAt(from);
    if (run.sound >= 0)
        schedule(st.segment.baseBytes,
                 EngineEvent::EnginePrivate{
                     QVariant(st.prepared.sounds[static_cast<std::size_t>(run.sound)].src)});
    if (run.sound >= 0)
        schedule(st.segment.baseBytes,
                 EngineEvent::Notice{
                     soundNotPlayed(st.prepared.sounds[static_cast<std::size_t>(run.sound)], why)});
    m_speakFallback = true;
    startSegment(from, false, false);
    m_speakFallback = false;
}

void SynthesisRun::compactPending() {
    Stream& st = *m_stream;
    if (st.pendingAt == 0)
        return;
    if (st.pendingAt >= st.pending.size()) {
        st.pending.clear();
    } else {
        st.pending.erase(st.pending.begin(),
                         st.pending.begin() + static_cast<std::ptrdiff_t>(st.pendingAt));
    }
    st.pendingAt = 0;
}

void SynthesisRun::writeSome() {
    Stream& st = *m_stream;
    const std::size_t left = st.pending.size() - st.pendingAt;
    std::size_t bytes = left;
    if (m_output->abilities().pacedByPlayClock) {
        const PcmFormat format = m_output->format();
        const std::size_t chunk =
            static_cast<std::size_t>(format.bytesPerFrame()) *
            static_cast<std::size_t>(std::max(1, format.rate * kChunkMs / 1000));
        bytes = std::min(left, chunk);
    }
    st.pendingAt += m_output->write(st.pending.data() + st.pendingAt, bytes);
    if (st.pendingAt >= st.pending.size()) {
        st.pending.clear();
        st.pendingAt = 0;
    }
    m_lastWorkerMessage = Clock::now();
}

void SynthesisRun::finish() {
    const int streamNum = m_stream->request.streamNum;
    m_pieces.reset();
    m_clock.releaseAllThen(event(streamBytes(), EngineEvent::EndStream{}));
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
    st.pendingAt = 0;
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
    if (m_stream && m_stream->hasText && !m_stream->segment.decoding && !m_stream->segment.done)
        restartAt(m_clock.heardTextIndex());
}

void SynthesisRun::setVolume(int volume) {
    m_volume = volume;
    if (m_stream && m_stream->segment.converter)
        m_stream->segment.converter->setGain(volume / 100.0);
}

void SynthesisRun::resumed() {
    m_lastWorkerMessage = Clock::now();
}

void SynthesisRun::restartAt(int index) {
    Stream& st = *m_stream;
    cancelSegment();
    m_output->flush();
    st.pending.clear();
    st.pendingAt = 0;
    m_clock.dropUnplayed();
    st.words.restartAt(st.prepared.callerOffset(index + 1));
    st.lastWord = WordSpan{};
    const auto& marks = st.prepared.bookmarks;
    st.nextMark = static_cast<std::size_t>(
        std::lower_bound(marks.begin(), marks.end(), index,
                         [](const PreparedText::Bookmark& m, int i) { return m.index < i; }) -
        marks.begin());
    const auto& sounds = st.prepared.sounds;
    st.nextSound = static_cast<std::size_t>(
        std::lower_bound(sounds.begin(), sounds.end(), index,
                         [](const PreparedText::Sound& s, int i) { return s.from < i; }) -
        sounds.begin());
    voiceInForceAt(index);
    startSegment(index, false);
}

int SynthesisRun::skip(int count) {
    Q_ASSERT(std::this_thread::get_id() == m_engineThread);
    if (!m_stream || !m_stream->hasText || m_stream->segment.decoding)
        return 0;
    const auto& starts = m_stream->sentences;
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
// The worker sends each event before the audio it stands in, so what can still come is the
// level of the block under way and a phoneme waiting for the next one (for its duration).
void SynthesisRun::updateReleaseLimit() {
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    if (m_stream && !m_stream->segment.done) {
        const Segment& seg = m_stream->segment;
        std::int64_t frame = seg.levelStart;
        if (seg.heldPhoneme)
            frame = std::min(frame, seg.heldPhoneme->sample);
        limit = m_stream->outBase + positionOf(frame);
    }
    m_clock.setReleaseLimit(limit);
}

EngineEvent SynthesisRun::event(std::int64_t streamPos, EngineEvent::Payload payload) const {
    return EngineEvent{m_stream ? m_stream->request.streamNum : 0, streamPos, std::move(payload)};
}

void SynthesisRun::schedule(std::int64_t streamPos, EngineEvent::Payload payload, int textIndex) {
    m_clock.schedule(m_stream->outBase + streamPos, event(streamPos, std::move(payload)),
                     textIndex);
}

std::int64_t SynthesisRun::streamBytes() const {
    if (!m_stream || !m_output)
        return 0;
    return std::max<std::int64_t>(0, m_output->writtenBytes() - m_stream->outBase);
}

std::int64_t SynthesisRun::positionOf(std::int64_t sample) const {
    const Segment& seg = m_stream->segment;
    if (!seg.converter || !m_output)
        return seg.baseBytes;
    const std::int64_t kept = std::max<std::int64_t>(0, sample - seg.leadDropped);
    return seg.baseBytes + seg.converter->outputFrameFor(kept) * m_output->format().bytesPerFrame();
}

} // namespace talvira
