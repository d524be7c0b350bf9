/*
 * Speaks input texts into sound files, with subtitle and event files on request, or lists the
 * formats or voices. run() settles the action, makes the one voice that the saves share and takes
 * the inputs one after another. saveOne() reads the text and watches the voice's signals for that
 * input; speak() then opens the outputs, starts the speech, waits while events are delivered, and
 * puts the results in place. A failed input does not keep the next from its turn, but a stop
 * request ends the run.
 */
#include "cli/SayCommand.h"

#include "cli/ProgressLine.h"
#include "cli/SpeechTimings.h"
#include "cli/Subtitles.h"
#include "cli/VoiceLookup.h"
#include "files/SaveFileTypes.h"
#include "platform/speech/base/SpeechError.h"
#include "platform/speech/output/SpeechStreams.h"
#include "platform/speech/text/LocaleText.h"
#include "platform/speech/voice/SpVoice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

namespace talvira {
namespace {

// Zero means that no stop was asked for; otherwise it holds the signal's number. It is not cleared
// between inputs, so a stop counts for the whole run.
std::atomic<int> g_stopSignal{0};
// A signal handler may touch an atomic only if it is lock-free, so a platform where this one is
// not fails to build.
static_assert(std::atomic<int>::is_always_lock_free);

// How long the save waits for the engine between looks at its events, the clock and a stop.
constexpr int kPollMs = 20;
// Past this a text is surely not meant to be spoken, and reading it would only exhaust memory.
constexpr qint64 kMaxInputBytes = qint64(1) << 30;

// Writes in the locale's encoding. The flush brings out text that has no newline yet, such as the
// progress line, whatever the stream's buffering.
void printTo(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

void complain(const QString& message) {
    printTo(stderr, QStringLiteral("talvira-say: ") + message + u'\n');
}

QString displayName(const QString& input) {
    return input == QLatin1String("-") ? QStringLiteral("standard input")
                                       : QFileInfo(input).fileName();
}

// Throws SpeechError naming the input and why it cannot be read.
QString readInput(const QString& input) {
    QFile file;
    const bool isStdin = input == QLatin1String("-");
    const bool opened = isStdin ? file.open(stdin, QIODevice::ReadOnly)
                                : (file.setFileName(input), file.open(QIODevice::ReadOnly));
    const auto cannotRead = [&](const QString& why) {
        return SpeechError(SpeechError::kFile,
                           QStringLiteral("Cannot read %1: %2").arg(displayName(input), why));
    };
    if (!opened)
        throw cannotRead(file.errorString());
    if (!isStdin && QFileInfo(input).isDir())
        throw cannotRead(QString::fromLocal8Bit(std::strerror(EISDIR)));
    QByteArray bytes;
    // On a pipe atEnd() can say yes while the writer is still at work, so standard input is read
    // until a read comes back empty.
    while (!file.atEnd() || isStdin) {
        const QByteArray chunk = file.read(1 << 20);
        if (chunk.isEmpty()) {
            // An empty chunk means either the end or an error, and only the file's error state
            // tells the two apart.
            if (file.error() != QFileDevice::NoError)
                throw cannotRead(file.errorString());
            break;
        }
        bytes += chunk;
        // Looked at after each chunk of at most 1 MiB, because a pipe has no size to ask for
        // beforehand; the buffer passes the limit by one chunk at most.
        if (bytes.size() > kMaxInputBytes)
            throw cannotRead(QString::fromLocal8Bit(std::strerror(EFBIG)));
    }
    return decodeTextFileBytes(bytes);
}

// Skips white space and byte order marks, then compares with case: a blank line followed by
// "<speak" counts as markup, while "<SPEAK" or "Hello <speak" does not.
bool beginsWithMarkup(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i].isSpace() || text[i] == QChar(0xFEFF)))
        ++i;
    const QStringView rest = QStringView(text).mid(i);
    return rest.startsWith(QLatin1String("<speak")) || rest.startsWith(QLatin1String("<?xml"));
}

// A timings file that appears only whole, when its save succeeded.
struct TimingFile {
    QString path;
    // Stays empty when no path was given: open() then succeeds without doing anything, and
    // device() is null. QSaveFile writes to a temporary file until commit(), so leaving early
    // without a commit keeps whatever stood at the path before.
    std::optional<QSaveFile> file;
    bool open() {
        if (path.isEmpty())
            return true;
        file.emplace(path);
        // The folder's other files stay private to their owner: no temporary file of ours is
        // left for others to read in between.
        return file->open(QIODevice::WriteOnly);
    }
    QIODevice* device() { return file ? &*file : nullptr; }
};

// Disconnects a connection made for one save when the save ends, however it ends.
struct ConnectionGuard {
    // The voice outlives each save, while the connected lambdas refer to that save's job: a
    // connection left behind would reach a job that is gone.
    QMetaObject::Connection connection;
    ~ConnectionGuard() { QObject::disconnect(connection); }
};

// The progress line on standard error: the input's name, how far the text is spoken, how
// much sound that made, in how long; `last` ends the line.
void drawProgress(const QString& name, const QString& text, const SpeechTimings& timings,
                  const PcmFormat& format, const QElapsedTimer& clock, bool last) {
    // Turns stream bytes into time: with 2 bytes per frame at 22050 frames a second this is 44100,
    // so byte 88200 lies 2 s in.
    const double bytesPerSecond = double(format.bytesPerFrame()) * format.rate;
    // The final line says 100% even if the last reported position falls short of the text's end.
    // An empty text is kept away from the division.
    const double fraction = last             ? 1.0
                            : text.isEmpty() ? 0.0
                                             : double(timings.textReached()) / double(text.size());
    // Asked at each drawing, so a resized window is followed. If standard error is no terminal the
    // call fails, and width 0 lets the line be of any length.
    winsize size{};
    const int width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    // The carriage return puts the new line over the old one, and the escape sequence clears what
    // a longer old line would leave at its right.
    printTo(stderr,
            u'\r' +
                ProgressLine::text(name, fraction, double(timings.latestByte()) / bytesPerSecond,
                                   double(clock.elapsed()) / 1000.0, width) +
                QStringLiteral("\x1b[K") + (last ? QStringLiteral("\n") : QString()));
}

// The subtitles laid out from the timings, then both timing files put in place; what went
// wrong, or nothing.
QString commitTimingFiles(TimingFile& subtitles, TimingFile& events, SpeechTimings& timings,
                          const QString& text, bool markup) {
    // The timings hold the events file's device, so they are finished before that file is
    // committed below.
    timings.finish();
    if (subtitles.file) {
        const std::vector<SubtitleCue> cues =
            layOutSubtitles(text, markup, timings.sentences(), timings.words(), timings.endMs());
        // The suffix decides the format without regard to case: talk.VTT becomes WebVTT, any other
        // name SubRip.
        const bool vtt = QFileInfo(subtitles.path).suffix().toLower() == QLatin1String("vtt");
        // The result of the write is not needed here: QSaveFile remembers a failed write and
        // refuses the commit.
        subtitles.file->write((vtt ? webVttText(cues) : subRipText(cues)).toUtf8());
    }
    for (TimingFile* timing : {&subtitles, &events})
        if (timing->file && !timing->file->commit())
            return QStringLiteral("cannot save %1: %2")
                .arg(timing->path, timing->file->errorString());
    return {};
}

} // namespace

SayCommand::SayCommand(SayOptions options) : m_options(std::move(options)) {}

SayCommand::~SayCommand() = default;

// Does one lock-free store and nothing more, so a signal handler may call it. The save acts on it
// at its next look, about kPollMs later.
void SayCommand::requestStop(int signalNumber) noexcept {
    g_stopSignal.store(signalNumber);
}

int SayCommand::stopSignal() noexcept {
    return g_stopSignal.load();
}

int SayCommand::listFormats() {
    QString out;
    for (const AudioFormatInfo& info : audioFormatTable())
        out +=
            QStringLiteral("%1\t%2%3\n")
                .arg(info.code)
                .arg(QLatin1String(info.name))
                .arg(info.code == kDefaultFormatType ? QStringLiteral("\t(default)") : QString());
    printTo(stdout, out);
    return kSaved;
}

// The first column counts from 0 in the order of GetVoices(), the same numbering that
// chooseVoice() prints for its candidates.
int SayCommand::listVoices() {
    QString out;
    int index = 0;
    for (const SpObjectTokenPtr& token : m_voice->GetVoices())
        out += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                   .arg(index++)
                   .arg(token->GetDescription(), token->Id(),
                        token->GetAttribute(QStringLiteral("Language")),
                        token->GetAttribute(QStringLiteral("Gender")),
                        token->GetAttribute(QStringLiteral("Age")));
    printTo(stdout, out);
    return kSaved;
}

// Without a voice option the voice keeps the one it started with. On a failed lookup the
// candidates are printed and false is returned, which run() turns into a usage error.
bool SayCommand::chooseVoice() {
    if (!m_options.voice)
        return true;
    const SpObjectTokens tokens = m_voice->GetVoices();
    QList<VoiceName> names;
    for (const SpObjectTokenPtr& token : tokens)
        names.append({token->GetDescription(), token->Id()});
    // The names are filled in the order of the tokens, so an index found in one list is right for
    // the other.
    const VoiceLookup found = findVoice(names, *m_options.voice);
    if (found.index >= 0) {
        m_voice->setVoice(tokens.Item(found.index));
        return true;
    }
    QString message =
        found.ambiguous
            ? QStringLiteral("voice '%1' could be any of:").arg(*m_options.voice)
            : QStringLiteral("no voice is called '%1'; the voices are:").arg(*m_options.voice);
    for (int i : found.candidates)
        message += QStringLiteral("\n  %1\t%2\t%3").arg(i).arg(names[i].description, names[i].id);
    complain(message);
    return false;
}

// Help, version and formats are answered before a voice is made, so they work even where the
// speech engine cannot start. The voice list and the saves both need it.
int SayCommand::run() {
    switch (m_options.action) {
    case SayOptions::Action::Help:
        printTo(stdout, sayHelpText());
        return kSaved;
    case SayOptions::Action::Version:
        printTo(stdout, QStringLiteral("talvira-say " TALVIRA_VERSION "\n"));
        return kSaved;
    case SayOptions::Action::ListFormats:
        return listFormats();
    case SayOptions::Action::ListVoices:
    case SayOptions::Action::Save:
        break;
    }
    try {
        m_voice = std::make_unique<SpVoice>();
    } catch (const std::exception& e) {
        complain(QStringLiteral("cannot start the speech engine: ") + QString::fromUtf8(e.what()));
        return kSaveFailed;
    }
    if (m_options.action == SayOptions::Action::ListVoices)
        return listVoices();
    if (!chooseVoice())
        return kUsageError;
    m_voice->setRate(m_options.rate);
    m_voice->setVolume(m_options.volume);
    // The redraws use carriage returns and escape sequences, which would only clutter a file or
    // pipe that takes standard error.
    m_showProgress = !m_options.quiet && ::isatty(STDERR_FILENO);

    bool allSaved = true;
    for (const QString& input : m_options.inputs) {
        QString output = m_options.output, subtitles = m_options.subtitles,
                events = m_options.events;
        // With an output folder the names come from the input: part.one.txt and the type wav give
        // part.one.wav in that folder. Of the subtitle and event options only the suffix is then
        // used, so x.srt becomes part.one.srt.
        if (!m_options.outputDir.isEmpty()) {
            const QDir dir(m_options.outputDir);
            const QString base = QFileInfo(input).completeBaseName();
            output = dir.filePath(base + u'.' + m_options.outputType);
            if (!subtitles.isEmpty())
                subtitles = dir.filePath(base + u'.' + QFileInfo(subtitles).suffix());
            if (!events.isEmpty())
                events = dir.filePath(base + u'.' + QFileInfo(events).suffix());
        }
        const Outcome outcome = saveOne(input, output, subtitles, events);
        // A stop leaves the remaining inputs untouched, while a failure is only remembered for the
        // exit code.
        if (outcome == Outcome::Stopped)
            return kSaveFailed;
        allSaved = allSaved && outcome == Outcome::Saved;
    }
    return allSaved ? kSaved : kSaveFailed;
}

// Format, file type and tags are all set before Open() creates the file. A SpeechError thrown on
// the way is caught in speak() and reported as a failed save.
std::shared_ptr<SpFileStream> SayCommand::openSoundFile(const QString& input, const QString& output,
                                                        const QString& text) {
    auto fileStream = std::make_shared<SpFileStream>();
    fileStream->Format()->setType(m_options.formatCode);
    fileStream->setFileType(SaveFileTypes::typeFor(output, SaveFileTypes::kWaveFilterIndex));
    // Named after the input (standard input has no name: the output's then), by the voice.
    const SpObjectTokenPtr voice = m_voice->Voice();
    fileStream->setTags(
        {SoundFileTags::titleFor(input == QLatin1String("-") ? output : input, text),
         voice ? voice->GetDescription() : QString()});
    fileStream->Open(output, SpFileStream::kCreateForWrite, false);
    return fileStream;
}

// False means that a stop was asked for. True says only that the voice is done, not that it
// succeeded, so the caller still has to look at job.speechFailure.
bool SayCommand::waitUntilSaved(const std::function<void()>& everyPoll) {
    while (!m_voice->WaitUntilDone(kPollMs)) {
        // Events are handed out while the save lasts, so that a book's never pile up.
        m_voice->deliverPendingEvents();
        // The wait for the purge is capped at 2000 ms and its result ignored, since the save is
        // given up either way.
        if (stopSignal() != 0) {
            // The stream is dropped: its temporary file goes with it once the voice lets it go
            // (the next save's stream, or the voice's end).
            m_voice->Speak(QString(), SpVoice::kAsync | SpVoice::kPurgeBeforeSpeak);
            (void)m_voice->WaitUntilDone(2000);
            return false;
        }
        everyPoll();
    }
    // Events that came after the last poll are still waiting here. They have to be out before the
    // caller reads the failure and the timings, which are filled by the voice's signals.
    m_voice->deliverPendingEvents();
    // A stop that arrived during the last wait counts too, although the speech had ended.
    return stopSignal() == 0;
}

SayCommand::Outcome SayCommand::saveOne(const QString& input, const QString& output,
                                        const QString& subtitlesPath, const QString& eventsPath) {
    // The values follow the order of SaveJob's members; the text, the markup flag, the failure and
    // the progress flag start out empty and are filled in as the save goes on.
    SaveJob job{input, output, displayName(input), {}, false, subtitlesPath, eventsPath, {}, false};
    try {
        // Read before an output is opened, so an unreadable input creates no files.
        job.text = readInput(input);
    } catch (const SpeechError& e) {
        complain(e.description());
        return Outcome::Failed;
    }
    // An explicit choice wins, and the text itself is looked at only when detection was asked for.
    job.markup = m_options.markup == SayOptions::Markup::Xml ||
                 (m_options.markup == SayOptions::Markup::Detect && beginsWithMarkup(job.text));
    // A failure while speaking reaches us as the voice's failed signal, not as an exception.
    const ConnectionGuard failureWatch{QObject::connect(
        m_voice.get(), &SpVoice::failed, m_voice.get(), [&](const QString& description) {
            // The first failure is the one reported; later ones are dropped.
            if (!job.speechFailure)
                job.speechFailure = description;
        })};
    // What the stream meets but goes on past (an <audio> source that cannot be played) is
    // said as it happens; the save goes on.
    const ConnectionGuard noticeWatch{QObject::connect(
        m_voice.get(), &SpVoice::noticed, m_voice.get(), [&](const QString& description) {
            // The progress line is wiped first, or the message would be written over its start.
            // Clearing the flag makes a second notice skip the wipe until a poll has drawn the
            // line again.
            if (std::exchange(job.progressShown, false))
                printTo(stderr, QStringLiteral("\r\x1b[K"));
            complain(QStringLiteral("%1: %2").arg(job.name, description));
        })};
    return speak(job);
}

SayCommand::Outcome SayCommand::speak(SaveJob& job) {
    const QString& output = job.output;
    const QString& name = job.name;
    const QString& text = job.text;
    // One of the two XML flags is always given, so the decision made in saveOne() reaches the
    // voice explicitly.
    const int flags = SpVoice::kAsync | (job.markup ? SpVoice::kIsXML : SpVoice::kIsNotXML) |
                      (m_options.persistXml ? SpVoice::kPersistXML : 0) |
                      (m_options.punctuation ? SpVoice::kNLPSpeakPunc : 0);
    // The platform's descriptions mostly name the file already ("Cannot create /x/y.wav: …").
    const auto cannotSave = [&](const QString& why) {
        complain(why.contains(output) ? why
                                      : QStringLiteral("cannot save %1: %2").arg(output, why));
        return Outcome::Failed;
    };
    TimingFile subtitles{job.subtitlesPath, {}};
    TimingFile events{job.eventsPath, {}};
    QElapsedTimer clock;
    clock.start();
    ProgressLine progress;
    const auto clearProgress = [&] {
        if (m_showProgress)
            printTo(stderr, QStringLiteral("\r\x1b[K"));
    };

    std::shared_ptr<SpFileStream> fileStream;
    try {
        fileStream = openSoundFile(job.input, output, text);
    } catch (const SpeechError& e) {
        return cannotSave(e.description());
    }
    // Opened before the speech starts, so a path that cannot be written fails now and not after a
    // long text was spoken.
    for (TimingFile* timing : {&subtitles, &events})
        if (!timing->open())
            return cannotSave(QStringLiteral("Cannot create %1: %2")
                                  .arg(timing->path, timing->file->errorString()));
    // Taken from the opened stream, because the timings and the progress line both work out times
    // from its bytes.
    const PcmFormat format = fileStream->openedFormat();
    SpeechTimings timings(text, format, events.device(), !subtitles.path.isEmpty());
    // Connected before Speak(), so that the first events are not missed.
    timings.listenTo(*m_voice);

    try {
        // This applies to the next output that is set, so it has to come before
        // setAudioOutputStream(): the file is to keep the format that was chosen for it.
        m_voice->setAllowAudioOutputFormatChangesOnNextSet(false);
        m_voice->setAudioOutputStream(fileStream);
        // A relative <audio src> is found beside the input, as the window finds it beside the
        // opened file.
        m_voice->setDocumentFolder(
            job.input == QLatin1String("-") ? QString() : QFileInfo(job.input).absolutePath());
        // With kAsync this only starts the speech. What goes wrong later arrives through the
        // failed signal, so this catch covers just the start.
        m_voice->Speak(text, flags);
    } catch (const SpeechError& e) {
        complain(QStringLiteral("%1: %2").arg(name, e.description()));
        return Outcome::Failed;
    }
    const bool saved = waitUntilSaved([&] {
        if (m_showProgress && progress.due(clock.elapsed())) {
            drawProgress(name, text, timings, format, clock, false);
            job.progressShown = true;
        }
    });
    // Looked at before the failure, so a stopped save ends the run even if the voice had also
    // reported an error.
    if (!saved) {
        clearProgress();
        return Outcome::Stopped;
    }
    if (job.speechFailure) {
        clearProgress();
        complain(QStringLiteral("%1: %2").arg(name, *job.speechFailure));
        return Outcome::Failed;
    }
    try {
        // Closing can still fail, so the timing files wait for it: they are not put in place for a
        // sound file that was not completed.
        fileStream->Close();
    } catch (const SpeechError& e) {
        clearProgress();
        return cannotSave(e.description());
    }
    if (const QString failure = commitTimingFiles(subtitles, events, timings, text, job.markup);
        !failure.isEmpty()) {
        clearProgress();
        complain(failure);
        return Outcome::Failed;
    }
    // Drawn only after the sound and timing files are in place, so the 100% line stands for a
    // finished save.
    if (m_showProgress)
        drawProgress(name, text, timings, format, clock, true);
    return Outcome::Saved;
}

} // namespace talvira
