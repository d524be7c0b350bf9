/*
 * Records the speaking and paused flags that the class's getters report, and holds the two text
 * conversions.
 */
#include "PlaybackControl.h"

#include "SpVoice.h"

namespace talvira {

PlaybackControl::PlaybackControl(SpVoice& voice, Controls controls, SpeakFlags& flags,
                                 VoiceSettings& settings, ActivityLog& log, Character& character)
    : m_voice(voice), m_controls(controls), m_flags(flags), m_settings(settings), m_log(log),
      m_character(character) {}

void PlaybackControl::UpdateControlState(bool speaking, bool paused) {
    // Both flags are overwritten together, so a caller that means to change one must pass the
    // current value of the other as well.
    m_isSpeaking = speaking;
    m_isPaused = paused;
}

void PlaybackControl::SpeakBtn_Click() {}
void PlaybackControl::PauseBtn_Click() {}
void PlaybackControl::StopBtn_Click() {}
void PlaybackControl::SkipBtn_Click() {}
void PlaybackControl::ResetBtn_Click() {}

QString PlaybackControl::spokenText(const QString& plainText) { return plainText; }
int PlaybackControl::skipCount(const QString& text) { return text.toInt(); }

} // namespace talvira
