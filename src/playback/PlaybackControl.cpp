#include "playback/PlaybackControl.h"

#include "monitor/ActivityLog.h"
#include "monitor/Character.h"
#include "platform/speech/base/SpeechError.h"
#include "platform/speech/voice/SpVoice.h"
#include "platform/widgets/ControlClicks.h"
#include "playback/SpeakFlags.h"
#include "playback/VoiceSettings.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextDocument>
#include <QThread>

#include <exception>
#include <limits>

namespace talvira {
namespace {

const QString kPauseCaption = QStringLiteral("Дам ол");
const QString kResumeCaption = QStringLiteral("Давом...");
const QString kResetText =
    QStringLiteral("Eshitishni hohlagan matningizni kiriting iloji bo'lsa inglizchada");

// Said after an XML error in text read as XML: untick the "XML" box and the text is spoken as
// written.
const QString kUntickXmlHint =
    QStringLiteral(" (\"XML\" белгисини олиб ташласангиз, матн ёзилганидек айтилади)");

QString describe(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace

PlaybackControl::PlaybackControl(SpVoice& voice, Controls controls, SpeakFlags& flags,
                                 VoiceSettings& settings, ActivityLog& log, Character& character)
    : m_voice(voice), m_controls(controls), m_flags(flags), m_settings(settings), m_log(log),
      m_character(character) {}

void PlaybackControl::UpdateControlState(bool speaking, bool paused) {
    Q_ASSERT(QThread::currentThread() == m_controls.speakButton->thread());
    m_controls.openTextAction->setEnabled(!speaking);
    m_controls.speakWaveAction->setEnabled(!speaking);
    m_controls.saveToWaveAction->setEnabled(!speaking);
    m_controls.speakButton->setEnabled(true);
    m_controls.stopButton->setEnabled(speaking);
    m_controls.skipButton->setEnabled(speaking && !paused);
    m_controls.pauseButton->setEnabled(speaking);
    m_controls.pauseButton->setText(paused ? kResumeCaption : kPauseCaption);
    m_isSpeaking = speaking;
    m_isPaused = paused;
}

QString PlaybackControl::spokenText(const QPlainTextEdit* box) {
    // The box keeps each paragraph break as one separator, whether it was set as CR LF, CR or
    // LF. Speak gets it as CR LF, so a paragraph break counts two positions in the spoken text
    // and one in the box: the Word and Sentence positions the voice reports refer to this
    // text, and the word highlighting maps them back by that rule. Everything else (no-break
    // spaces, a line separator typed with Shift+Enter) is handed over exactly as it stands.
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return text;
}

int PlaybackControl::skipCount(const QString& text) {
    const QString number = text.trimmed();
    int digitsFrom = 0;
    if (number.startsWith(u'+') || number.startsWith(u'-'))
        digitsFrom = 1;
    bool whole = number.size() > digitsFrom;
    for (qsizetype i = digitsFrom; whole && i < number.size(); ++i)
        whole = number[i] >= u'0' && number[i] <= u'9';
    if (!whole)
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("\"%1\" is not a whole number").arg(text));
    bool fits = false;
    const qlonglong value = number.toLongLong(&fits); // fails only past 64 bits
    if (!fits || value < std::numeric_limits<qint16>::min() ||
        value > std::numeric_limits<qint16>::max())
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("%1 is outside -32768 to 32767").arg(number));
    return static_cast<int>(value);
}

QString PlaybackControl::speakErrorDetail(const std::exception& error, int speakFlags) {
    const auto* speechError = dynamic_cast<const SpeechError*>(&error);
    if (speechError && speechError->number() == SpeechError::kXml &&
        !(speakFlags & SpVoice::kIsNotXML))
        return describe(error) + kUntickXmlHint;
    return describe(error);
}

void PlaybackControl::SpeakBtn_Click() {
    try {
        m_log.AppendLogLine(QStringLiteral("Гапир"), QString());
        const QString text = spokenText(m_controls.mainTextBox);
        if (text.isEmpty())
            return;
        const int flags = m_flags.speakFlags();
        bool resumed = false;
        // While paused with a stream the paused speech goes on; the box is not spoken again.
        if (!(m_isSpeaking && m_isPaused)) {
            // Without the async bit Speak returns only when its speech is done, which an engine
            // told to pause never lets happen: resume first, or the window would wait forever.
            if (m_isPaused && !(flags & SpVoice::kAsync)) {
                m_voice.Resume();
                resumed = true;
            }
            m_voice.Speak(text, flags);
        }
        if (m_isPaused && !resumed)
            m_voice.Resume();
        UpdateControlState(true, false);
    } catch (const std::exception& error) {
        m_log.AppendLogLine(QStringLiteral("Speak Error: "),
                            speakErrorDetail(error, m_flags.speakFlags()));
        UpdateControlState(false, m_isPaused);
    }
}

void PlaybackControl::PauseBtn_Click() {
    const QString caption = m_controls.pauseButton->text();
    if (caption == kPauseCaption) {
        m_log.AppendLogLine(kPauseCaption, QString());
        m_voice.Pause();
        UpdateControlState(m_isSpeaking, true);
    } else if (caption == kResumeCaption) {
        m_log.AppendLogLine(kResumeCaption, QString());
        m_voice.Resume();
        UpdateControlState(m_isSpeaking, false);
    }
}

void PlaybackControl::StopBtn_Click() {
    try {
        m_log.AppendLogLine(QStringLiteral("Stop"), QString());
        // Purge alone: neither the user's flags nor async.
        m_voice.Speak(std::nullopt, SpVoice::kPurgeBeforeSpeak);
        if (m_isPaused)
            m_voice.Resume();
        UpdateControlState(false, false);
    } catch (const std::exception& error) {
        m_log.AppendLogLine(QStringLiteral("Speak Error: "), describe(error));
    }
}

void PlaybackControl::SkipBtn_Click() {
    try {
        m_log.AppendLogLine(QStringLiteral("ташла"), QString());
        m_voice.Skip(QStringLiteral("Sentence"), skipCount(m_controls.skipCountBox->text()));
    } catch (const std::exception& error) {
        m_log.AppendLogLine(QStringLiteral("Skip Error: "), describe(error));
    }
}

void PlaybackControl::ResetBtn_Click() {
    const VoiceSettings::Controls& settings = m_settings.controls();
    ControlClicks::setListIndex(settings.audioOutputList, 0);
    m_voice.setAudioOutput(nullptr);
    ControlClicks::setListIndex(settings.voiceList, 0);
    ControlClicks::setListText(settings.formatList, VoiceSettings::defaultFormatName());
    m_controls.mainTextBox->setPlainText(kResetText);
    {
        const QSignalBlocker blocker(settings.volumeSlider);
        settings.volumeSlider->setValue(100);
    }
    m_settings.VolumeSldr_Scroll();
    {
        const QSignalBlocker blocker(settings.rateSlider);
        settings.rateSlider->setValue(0);
    }
    m_settings.RateSldr_Scroll();
    m_flags.SetDefaults(true);
    m_log.Clear();
    m_controls.skipCountBox->setText(QStringLiteral("0"));
    m_character.ShowRestingPicture();
    if (m_isPaused)
        m_voice.Resume();
    UpdateControlState(false, false);
}

} // namespace talvira
