#include "platform/speech/engine/SynthesisRun.h"

#include "platform/speech/base/SpeakFlags.h"
#include "platform/speech/engine/SoundSources.h"
#include "platform/speech/text/LocaleText.h"

#include <QFile>
#include <QFileInfo>

// The sounds of a stream: a file spoken by name that is text after all, and the <audio>
// elements of a text, each decoded by the worker where it stands or, when it cannot be,
// its text spoken in its place.

namespace talvira {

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
        fail(
            QStringLiteral("Cannot play %1: the file is empty").arg(st.request.text).toStdString());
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
        st.text.prepared =
            xml ? prepareXmlText(text, st.request.startState) : preparePlainText(text);
    } catch (const SpeechError& err) {
        fail(err.what());
        return;
    }
    st.text.text = text;
    setText();
}

void SynthesisRun::soundNotPlayed(const PreparedText::Sound& sound, const QString& why) {
    const std::int64_t at = m_stream->reader->baseBytes();
    schedule(at, EngineEvent::EnginePrivate{QVariant(sound.src)});
    schedule(at, EngineEvent::Notice{soundNotPlayedNotice(sound, why)});
}

// The sound of an <audio> element, decoded by the worker into the stream at the run's place;
// false when it is not played (its text is then spoken, and the log says why).
bool SynthesisRun::startSound(int soundIndex) {
    Stream& st = *m_stream;
    const PreparedText::Sound& sound =
        st.text.prepared.sounds[static_cast<std::size_t>(soundIndex)];
    QString why;
    const QString path = soundElementPath(sound, st.request.documentFolder, why);
    if (path.isEmpty()) { // gone since the stream started
        soundNotPlayed(sound, why);
        return false;
    }
    st.reader->playSound(sound.src);
    m_worker->decodeFile(st.reader->requestId(), QFile::encodeName(path).toStdString());
    return true;
}

// The worker could not decode an <audio> element's file: its text is spoken in its place.
void SynthesisRun::speakFallback(const QString& why) {
    Stream& st = *m_stream;
    const int from = st.reader->startIndex();
    const VoicePlan::Run& run = st.plan.runAt(from);
    if (run.sound >= 0)
        soundNotPlayed(st.text.prepared.sounds[static_cast<std::size_t>(run.sound)], why);
    m_speakFallback = true;
    startSegment(from, false, false);
    m_speakFallback = false;
}

} // namespace talvira
