/*
 * Passes the picked voice, the rate and the volume straight on to the voice, and fills the format
 * list from the audio format table.
 */
#include "VoiceSettings.h"

#include "AudioFormat.h"
#include "SpVoice.h"

#include <QComboBox>
#include <QSlider>

namespace talvira {

VoiceSettings::VoiceSettings(SpVoice& voice, Controls controls, ActivityLog& log)
    : m_voice(voice), m_controls(controls), m_log(log) {}

void VoiceSettings::VoiceCB_Click() {
    // The list row is the index into a newly fetched collection, so the rows must stand in the
    // collection's order.
    m_voice.setVoice(m_voice.GetVoices({}, {}).Item(m_controls.VoiceCB->currentIndex()));
}

void VoiceSettings::RateSldr_Scroll() { m_voice.setRate(m_controls.RateSldr->value()); }

void VoiceSettings::VolumeSldr_Scroll() { m_voice.setVolume(m_controls.VolumeSldr->value()); }

void VoiceSettings::AudioOutputCB_Click() {}

void VoiceSettings::FormatCB_Click() {}

void VoiceSettings::AddFormatChoice(const QString& name, int code) {
    m_controls.FormatCB->addItem(name);
    // addItem appends, so the new entry sits at count() - 1.
    m_controls.FormatCB->setItemData(m_controls.FormatCB->count() - 1, code);
}

void VoiceSettings::FillFormatChoices() {
    for (const AudioFormatInfo& format : audioFormatTable())
        AddFormatChoice(QString::fromLatin1(format.name), format.code);
}

} // namespace talvira
