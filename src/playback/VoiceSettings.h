#pragma once

#include <QString>

class QComboBox;
class QSlider;

namespace talvira {

class ActivityLog;
class SpVoice;

// Applies the voice, rate, volume, audio output and format controls to the voice the moment
// they change, and fills the format list. Keeps no state of its own: the choice lives in the
// controls and in the voice. The window registers the lists' Click handlers with ControlClicks
// and connects the sliders. Window thread only.
class VoiceSettings {
public:
    // The format list entry that start-up and Reset select by its text: the streams' own
    // default format (SAFT22kHz16BitMono).
    static QString defaultFormatName();

    struct Controls {
        QComboBox* voiceList;
        QSlider* rateSlider;
        QSlider* volumeSlider;
        QComboBox* audioOutputList;
        QComboBox* formatList;
    };

    VoiceSettings(SpVoice& voice, Controls controls, ActivityLog& log);

    const Controls& controls() const { return m_controls; }

    // No trap: errors go to the caller.
    void VoiceCB_Click();
    void RateSldr_Scroll();
    void VolumeSldr_Scroll();
    // Trapped: errors become "Set audio output error: " / "Set format error: " log lines.
    void AudioOutputCB_Click();
    void FormatCB_Click();

    void AddFormatChoice(const QString& name, int code);
    void FillFormatChoices();

private:
    SpVoice& m_voice;
    Controls m_controls;
    ActivityLog& m_log;
};

} // namespace talvira
