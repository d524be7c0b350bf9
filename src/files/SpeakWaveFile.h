#pragma once

class QPlainTextEdit;
class QCheckBox;

namespace talvira {

class ActivityLog;
class CommonDialog;
class PlaybackControl;

// The Speak Wave command: puts a chosen wave file's path into the main text box, checks the
// is-file-name box and runs the Speak command, so the voice plays the file. Window thread only.
class SpeakWaveFile {
public:
    SpeakWaveFile(CommonDialog& fileDialog, QPlainTextEdit* mainTextBox,
                  QCheckBox* isFileNameCheckBox, PlaybackControl& playback, ActivityLog& log);

    void menuFileSpeakWave_Click();

private:
    CommonDialog& m_dialog;
    QPlainTextEdit* m_mainTextBox;
    QCheckBox* m_isFileNameCheckBox;
    PlaybackControl& m_playback;
    ActivityLog& m_log;
};

} // namespace talvira
