#pragma once

class QPlainTextEdit;
class QComboBox;

namespace talvira {

class ActivityLog;
class CommonDialog;
class MessageBoxes;
class SpVoice;
class SpeakFlags;
class VoiceSettings;

// The Save to Wave command: speaks the main text box into a sound file of the type chosen in
// the dialog (wave unless another is chosen), in the format selected in formatList, then gives
// the voice its device back. The confirmation box appears only when
// the file was really written; on any failure an existing file of that name stays as it was.
// Window thread only (it blocks in WaitUntilDone while the file is written).
class SaveToWave {
public:
    SaveToWave(CommonDialog& fileDialog, SpVoice& voice, QPlainTextEdit* mainTextBox,
               QComboBox* formatList, SpeakFlags& flags, VoiceSettings& settings, ActivityLog& log,
               MessageBoxes& boxes);

    void menuFileSaveToWave_Click();
    // While the voice speaks into the file, its failures are the save's: the save reports
    // them in its own one log line, so whoever else logs the voice's failures leaves these.
    bool isSpeakingIntoFile() const { return m_speakingIntoFile; }

private:
    CommonDialog& m_dialog;
    SpVoice& m_voice;
    QPlainTextEdit* m_mainTextBox;
    QComboBox* m_formatList;
    SpeakFlags& m_flags;
    VoiceSettings& m_settings;
    ActivityLog& m_log;
    MessageBoxes& m_boxes;
    bool m_speakingIntoFile = false;
};

} // namespace talvira
