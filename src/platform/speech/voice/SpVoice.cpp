/*
 * Puts a window-thread interface over a VoiceEngine that runs on threads of its own. The setters
 * keep their values in Settings, and Speak copies what it needs from there into a SpeakRequest, so
 * a text already queued keeps the voice and stream it was given. Events come back the other way:
 * the engine's callback puts them into the Inbox and wakes the window's loop, and deliver turns
 * them into signals. The constructor needs the worker's voice list and a working Inbox before it
 * makes the engine, and the destructor ends the engine before it takes the notifier down.
 */
#include "platform/speech/output/PulseSinks.h"
#include "platform/speech/voice/SpVoice.h"

#include "platform/speech/engine/VoiceEngine.h"
#include "platform/speech/output/AudioOutput.h"
#include "platform/speech/text/Markup.h"
#include "platform/speech/text/RateMap.h"
#include "platform/speech/voice/VoiceList.h"
#include "platform/speech/workers/WorkerClient.h"

#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <deque>
#include <mutex>
#include <variant>

namespace talvira {

namespace {

// Volume runs from silent (0) to the engine's own level.
constexpr int kFullVolume = 100;

// The bits Speak accepts. checkFlags refuses any other, so a new flag has to be added here as
// well.
constexpr int kKnownFlags = SpVoice::kAsync | SpVoice::kPurgeBeforeSpeak | SpVoice::kIsFilename |
                            SpVoice::kIsXML | SpVoice::kIsNotXML | SpVoice::kPersistXML |
                            SpVoice::kNLPSpeakPunc;

// Joins several lambdas into one callable whose overload is picked by argument type. With
// std::visit in deliver, an event type that no lambda accepts is a compile error, not an event
// lost at run time.
template <class... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
// Spelled out: clang 14, which builds the fuzz targets, does not deduce an aggregate's arguments.
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Flags of 24 (8 + 16) pass the first test, since both bits are known, and are refused by the
// second because they contradict each other.
void checkFlags(int flags) {
    if (flags & ~kKnownFlags)
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("The speak flags %1 contain unknown bits").arg(flags));
    if ((flags & SpVoice::kIsXML) && (flags & SpVoice::kIsNotXML))
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("The speak flags cannot say both XML (8) and not XML "
                                         "(16)"));
}

} // namespace

// Events on their way from the engine's threads to the window thread.
struct SpVoice::Inbox {
    // Guards events only: wake and notifier are set before the engine, and so its threads'
    // callback, exists.
    std::mutex mutex;
    std::deque<EngineEvent> events;
    // Stays -1 until the eventfd is made, so that the destructor closes nothing if that failed.
    int wake = -1;                       // eventfd
    QSocketNotifier* notifier = nullptr; // window thread
    // Runs when the last owner lets go. The voice and the engine's callback share the Inbox, so
    // the descriptor stays open for as long as the callback can still write to it.
    ~Inbox() {
        if (wake >= 0)
            ::close(wake);
    }
};

// Window-thread state: what the properties read back and what each Speak snapshots.
struct SpVoice::Settings {
    std::vector<SpObjectTokenPtr> voices;
    // Null when the workers listed no voice; Speak then leaves the request's voiceId empty.
    SpObjectTokenPtr voice;
    SpObjectTokenPtr audioOutput;
    SpStreamPtr outputStream;
    int outputType = kDefaultFormatType; // the stream's format type when it was assigned
    bool allowFormatChanges = true;
    int rate = 0;
    int volume = kFullVolume;
    // Starts at 1, which leaves 0 free as Speak's answer for a call that only purges.
    int nextStream = 1;
    // What markup spoken with kPersistXML left behind; the next text starts from it.
    MarkupState persisted;
    QString documentFolder;
};

SpVoice::SpVoice(QObject* parent) : QObject(parent), m_settings(std::make_unique<Settings>()) {
    qRegisterMetaType<talvira::SpObjectTokenPtr>();
    // The voice list has to be read from the worker before it is moved into the engine below.
    std::unique_ptr<WorkerClient> worker = WorkerClient::start();
    for (const VoiceInfo& info : orderVoices(worker->voices(), localeLanguage()))
        m_settings->voices.push_back(std::make_shared<SpObjectToken>(
            SpObjectToken::Kind::Voice, QString::fromStdString(info.id), voiceDescription(info),
            voiceAttributes(info)));
    // orderVoices puts the best match for the user's language first, so the front is the default
    // voice.
    if (!m_settings->voices.empty())
        m_settings->voice = m_settings->voices.front();
    m_settings->outputStream = std::make_shared<SpMMAudioOut>(nullptr);

    // Events reach this object's thread through an inbox under a mutex; an eventfd wakes the
    // window's loop when it fills. No Qt object crosses threads, so nothing is left to run
    // once the voice is gone.
    m_inbox = std::make_shared<Inbox>();
    // Non-blocking, so that the loop emptying it ends instead of hanging the window;
    // close-on-exec, so that programs started later do not inherit it.
    m_inbox->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_inbox->wake < 0)
        throw SpeechError(SpeechError::kEngine,
                          QStringLiteral("Cannot create an event channel: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
    m_inbox->notifier = new QSocketNotifier(m_inbox->wake, QSocketNotifier::Read, this);
    connect(m_inbox->notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        // A read sets the counter back to zero and the next one fails, which ends the loop. This
        // must come before deliver: the other way round, a wake written between the two would be
        // swallowed and its events would lie in the inbox until some later wake.
        while (::read(m_inbox->wake, &count, sizeof count) > 0) {
        }
        deliver(*m_inbox);
    });
    // Runs on the engine's threads. It holds the Inbox, not this, so it does not depend on the
    // voice object.
    m_engine = std::make_unique<VoiceEngine>(std::move(worker), m_settings->voices,
                                             [inbox = m_inbox](EngineEvent event) {
                                                 bool wasEmpty = false;
                                                 {
                                                     std::lock_guard lock(inbox->mutex);
                                                     // Only the event that finds the queue empty writes a
                                                     // wake; those after it are taken by the same swap.
                                                     // Three events raised before the loop gets round to
                                                     // them cost one write and arrive as one batch of 3.
                                                     wasEmpty = inbox->events.empty();
                                                     inbox->events.push_back(std::move(event));
                                                 }
                                                 if (wasEmpty) {
                                                     const std::uint64_t one = 1;
                                                     (void)!::write(inbox->wake, &one, sizeof one);
                                                 }
                                             });
}

// Reached from the notifier and from deliverPendingEvents. The queue is swapped out under the lock
// and the signals are emitted without it, so a slow slot does not hold up the engine's threads,
// and a slot may call the voice again without a deadlock on this mutex.
void SpVoice::deliver(Inbox& inbox) {
    std::deque<EngineEvent> events;
    {
        std::lock_guard lock(inbox.mutex);
        events.swap(inbox.events);
    }
    // A lone event goes out without the batch signals. The count covers whatever was queued,
    // failures and notices included.
    const bool batch = events.size() > 1;
    if (batch)
        emit batchStarted(static_cast<int>(events.size()));
    for (const EngineEvent& event : events) {
        const int num = event.streamNum;
        const qint64 pos = event.streamPos;
        std::visit(
            Overloaded{
                [&](const EngineEvent::StartStream&) { emit streamStarted(num, pos); },
                [&](const EngineEvent::EndStream&) { emit streamEnded(num, pos); },
                [&](const EngineEvent::Word& e) { emit wordReached(num, pos, e.pos, e.length); },
                [&](const EngineEvent::Sentence& e) {
                    emit sentenceReached(num, pos, e.pos, e.length);
                },
                [&](const EngineEvent::Phoneme& e) {
                    emit phonemeReached(num, pos, e.duration, e.nextPhoneId, e.feature,
                                        e.currentPhoneId);
                },
                [&](const EngineEvent::Viseme& e) {
                    emit visemeReached(num, pos, e.duration, e.visemeType, e.feature, e.visemeId);
                },
                [&](const EngineEvent::VoiceChange& e) { emit voiceChanged(num, pos, e.token); },
                [&](const EngineEvent::Bookmark& e) {
                    emit bookmarkReached(num, pos, e.name, e.id);
                },
                [&](const EngineEvent::AudioLevel& e) {
                    emit audioLevelMeasured(num, pos, e.level);
                },
                [&](const EngineEvent::EnginePrivate& e) {
                    emit enginePrivateRaised(num, static_cast<int>(pos), e.lParam);
                },
                [&](const EngineEvent::Failed& e) { emit failed(e.description); },
                [&](const EngineEvent::Notice& e) { emit noticed(e.description); },
            },
            event.payload);
    }
    if (batch)
        emit batchFinished();
}

SpVoice::~SpVoice() {
    Q_ASSERT(QThread::currentThread() == thread());
    // What the engine has put into the inbox but deliver has not yet taken is dropped here, not
    // emitted.
    m_engine.reset();
    // As a child of this object it would otherwise be deleted by QObject's destructor, which runs
    // only after m_inbox has been released.
    delete m_inbox->notifier; // before its eventfd closes
}

QString SpVoice::documentFolder() const {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_settings->documentFolder;
}

void SpVoice::setDocumentFolder(const QString& folder) {
    Q_ASSERT(QThread::currentThread() == thread());
    m_settings->documentFolder = folder;
}

SpObjectTokens SpVoice::GetVoices(const QString&, const QString&) const {
    Q_ASSERT(QThread::currentThread() == thread());
    return SpObjectTokens(m_settings->voices);
}

SpObjectTokens SpVoice::GetAudioOutputs(const QString&, const QString&) const {
    Q_ASSERT(QThread::currentThread() == thread());
    std::vector<SpObjectTokenPtr> tokens;
    // The sinks are asked for at each call and get new tokens, so compare tokens from two calls by
    // Id, not by pointer.
    for (const SinkInfo& sink : listPulseSinks())
        tokens.push_back(std::make_shared<SpObjectToken>(SpObjectToken::Kind::AudioOutput,
                                                         QString::fromStdString(sink.name),
                                                         QString::fromStdString(sink.description)));
    return SpObjectTokens(std::move(tokens));
}

SpObjectTokenPtr SpVoice::Voice() const {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_settings->voice;
}

void SpVoice::setVoice(const SpObjectTokenPtr& token) {
    Q_ASSERT(QThread::currentThread() == thread());
    // Unlike the audio output, a voice cannot be set to null.
    if (!token || token->kind() != SpObjectToken::Kind::Voice)
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("The token is not a voice"));
    m_settings->voice = token;
    if (m_engine)
        m_engine->voiceChosen(token->Id().toStdString());
}

SpObjectTokenPtr SpVoice::AudioOutput() const {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_settings->audioOutput;
}

void SpVoice::setAudioOutput(const SpObjectTokenPtr& token) {
    Q_ASSERT(QThread::currentThread() == thread());
    // Null passes, as it stands for the default sink.
    if (token && token->kind() != SpObjectToken::Kind::AudioOutput)
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("The token is not an audio output"));
    m_settings->audioOutput = token;
    // Choosing a device makes the voice speak to it, also after a file stream was assigned
    // (saving to a file gives the device back this way); the format type carries over.
    auto device = std::make_shared<SpMMAudioOut>(token);
    device->Format()->setType(m_settings->outputType);
    m_settings->outputStream = device;
    m_engine->outputChanged();
}

SpStreamPtr SpVoice::AudioOutputStream() const {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_settings->outputStream;
}

void SpVoice::setAudioOutputStream(const SpStreamPtr& stream) {
    Q_ASSERT(QThread::currentThread() == thread());
    // The format is taken now: setting Type and assigning the stream again is how the caller
    // changes it.
    m_settings->outputStream =
        stream ? stream : std::make_shared<SpMMAudioOut>(m_settings->audioOutput);
    // After a null stream this is the new device's own type, so the earlier format is not kept;
    // setAudioOutput, in contrast, carries it over.
    m_settings->outputType = m_settings->outputStream->Format()->Type();
    m_engine->outputChanged();
}

bool SpVoice::AllowAudioOutputFormatChangesOnNextSet() const {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_settings->allowFormatChanges;
}

void SpVoice::setAllowAudioOutputFormatChangesOnNextSet(bool allow) {
    Q_ASSERT(QThread::currentThread() == thread());
    m_settings->allowFormatChanges = allow;
}

int SpVoice::Rate() const {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_settings->rate;
}

void SpVoice::setRate(int rate) {
    Q_ASSERT(QThread::currentThread() == thread());
    // Checked before anything is stored, so a refused value leaves both the settings and the
    // engine as they were.
    if (rate < kMinRate || rate > kMaxRate)
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("Rate must be between -10 and 10"));
    m_settings->rate = rate;
    // The caller's setting takes over from a rate that persisted markup left: otherwise Reset
    // would show rate 0 while every later text is still spoken at the markup's speed.
    m_settings->persisted.rate = MarkupState{}.rate;
    // Speak does not copy the rate into its request; the engine learns it through this call.
    m_engine->setRate(rate);
}

int SpVoice::Volume() const {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_settings->volume;
}

void SpVoice::setVolume(int volume) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (volume < 0 || volume > kFullVolume)
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("Volume must be between 0 and 100"));
    m_settings->volume = volume;
    m_settings->persisted.volume = MarkupState{}.volume; // as for the rate
    m_engine->setVolume(volume);
}

// Checks the flags, prepares the text, fills a request from the settings and queues it. Without
// kAsync it then blocks the window thread until the stream is done.
int SpVoice::Speak(const std::optional<QString>& text, int flags) {
    Q_ASSERT(QThread::currentThread() == thread());
    // Comes first, so that a refused call changes neither the persisted markup state nor the
    // stream number.
    checkFlags(flags);
    QString content = text.value_or(QString());
    // A name typed into a text box brings the box's line break along; no file a user meant
    // ends in one, and any other character may belong to the name.
    if (flags & kIsFilename) {
        // Takes off any run of line breaks: "a.txt\r\n" loses "\n", then "\r". Blanks at the end
        // stay.
        while (content.endsWith(u'\r') || content.endsWith(u'\n'))
            content.chop(1);
    }
    const bool purge = flags & kPurgeBeforeSpeak;
    // Nothing to say but a purge: no stream number is used up and there is no wait, even without
    // kAsync. An empty text without the purge flag goes on and becomes a numbered stream.
    if (content.isEmpty() && purge) {
        m_engine->speak(SpeakRequest{}, true);
        return 0;
    }

    SpeakRequest request;
    request.text = content;
    request.flags = flags;
    request.voiceToken = m_settings->voice;
    if (m_settings->voice)
        request.voiceId = m_settings->voice->Id().toStdString();
    // Copied before the update below, so this text starts from the state the earlier ones left,
    // and its own end state counts from the next text on.
    request.startState = m_settings->persisted;
    request.documentFolder = m_settings->documentFolder;
    // A named file is handed on unprepared, so its markup does not reach the persisted state here.
    // An empty name is treated as empty text.
    if (!(flags & kIsFilename) || content.isEmpty()) {
        const bool xml = readsAsXml(content, flags);
        request.prepared =
            xml ? prepareXmlText(content, m_settings->persisted) : preparePlainText(content);
        if (xml && (flags & kPersistXML))
            m_settings->persisted = request.prepared->endState;
    }

    const SpStreamPtr& stream = m_settings->outputStream;
    request.output.stream = stream;
    // Uses the type taken when the stream was assigned, not what the stream's Format says now.
    request.output.format = audioFormatByCode(m_settings->outputType).pcm;
    stream->describeOutput(request.output);

    request.streamNum = m_settings->nextStream;
    m_engine->speak(std::move(request), purge);
    // Moves on only once the engine has taken the request: if speak throws for stream 5, the next
    // call is 5 again.
    const int streamNum = m_settings->nextStream++;
    // Events raised during the wait gather in the inbox, and are emitted when the loop runs again
    // or deliverPendingEvents is called.
    if (!(flags & kAsync))
        m_engine->waitForStream(streamNum);
    return streamNum;
}

void SpVoice::Pause() {
    Q_ASSERT(QThread::currentThread() == thread());
    m_engine->pause();
}

void SpVoice::Resume() {
    Q_ASSERT(QThread::currentThread() == thread());
    m_engine->resume();
}

int SpVoice::Skip(const QString& itemType, int numItems) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (itemType.compare(QStringLiteral("Sentence"), Qt::CaseInsensitive) != 0)
        throw SpeechError(
            SpeechError::kInvalidArgument,
            QStringLiteral("Only \"Sentence\" can be skipped, not \"%1\"").arg(itemType));
    return m_engine->skipSentences(numItems);
}

bool SpVoice::WaitUntilDone(int msTimeout) {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_engine->waitUntilDone(msTimeout);
}

void SpVoice::deliverPendingEvents() {
    Q_ASSERT(QThread::currentThread() == thread());
    // The eventfd may still be readable after this; the notifier then finds an empty queue and
    // emits nothing.
    deliver(*m_inbox);
}

qint64 SpVoice::workerProcessId() const {
    Q_ASSERT(QThread::currentThread() == thread());
    return m_engine->workerPid();
}

} // namespace talvira
