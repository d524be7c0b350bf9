#include "playback/VoiceSettings.h"

#include "monitor/ActivityLog.h"
#include "platform/speech/base/AudioFormat.h"
#include "platform/speech/voice/SpVoice.h"

#include <QComboBox>
#include <QSlider>
#include <QThread>

#include <exception>

namespace talvira {
namespace {

QString describe(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace

QString VoiceSettings::defaultFormatName() {
    return QString::fromLatin1(audioFormatByCode(kDefaultFormatType).name);
}

VoiceSettings::VoiceSettings(SpVoice& voice, Controls controls, ActivityLog& log)
    : m_voice(voice), m_controls(controls), m_log(log) {}

// The lists are filled once at start-up; the handlers index a fresh collection with the list
// index every time, so a voice or device that went away raises an error instead of using a
// stale token.
void VoiceSettings::VoiceCB_Click() {
    Q_ASSERT(QThread::currentThread() == m_controls.voiceList->thread());
    m_voice.setVoice(m_voice.GetVoices({}, {}).Item(m_controls.voiceList->currentIndex()));
}

void VoiceSettings::RateSldr_Scroll() {
    m_voice.setRate(m_controls.rateSlider->value());
}

void VoiceSettings::VolumeSldr_Scroll() {
    m_voice.setVolume(m_controls.volumeSlider->value());
}

void VoiceSettings::AudioOutputCB_Click() {
    try {
        const SpObjectTokens outputs = m_voice.GetAudioOutputs({}, {});
        m_voice.setAudioOutput(outputs.Item(m_controls.audioOutputList->currentIndex()));
    } catch (const std::exception& error) {
        m_log.AppendLogLine(QStringLiteral("Set audio output error: "), describe(error));
        return;
    }
    // A new device keeps the format chosen in the list. Outside the trap: the format handler
    // reports its own errors.
    FormatCB_Click();
}

void VoiceSettings::FormatCB_Click() {
    try {
        m_voice.setAllowAudioOutputFormatChangesOnNextSet(false);
        const SpStreamPtr stream = m_voice.AudioOutputStream();
        if (!stream)
            throw SpeechError(QStringLiteral("The voice has no audio output stream"));
        // An entry without a code (none selected) gives 0, which the format refuses.
        stream->Format()->setType(m_controls.formatList->currentData().toInt());
        // Assigning the stream again is what makes the voice re-open it in the new format.
        m_voice.setAudioOutputStream(m_voice.AudioOutputStream());
    } catch (const std::exception& error) {
        m_log.AppendLogLine(QStringLiteral("Set format error: "), describe(error));
    }
}

void VoiceSettings::AddFormatChoice(const QString& name, int code) {
    QComboBox* list = m_controls.formatList;
    const int index = list->count();
    list->addItem(name);
    list->setItemData(index, code);
}

void VoiceSettings::FillFormatChoices() {
    for (const AudioFormatInfo& format : audioFormatTable())
        AddFormatChoice(QString::fromLatin1(format.name), format.code);
}

} // namespace talvira
