#pragma once

#include <QString>
#include <exception>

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
    // What the command does with the file chosen: logs "Speak .wav file", puts the path in the
    // text box, checks the is-file-name box and speaks. A file that cannot be read is one log
    // line, "Wave ни гапиришда хато: " and why. Also for a file named on the command line.
    void speakFile(const QString& path);

    // Whether a file is one to play rather than a text: its first bytes are those of a WAV,
    // FLAC, Ogg or tagged MP3 file, or of an MPEG stream in a file named .mp3. A file that
    // cannot be read, or is no plain file, is judged by its extension.
    static bool isSoundFile(const QString& path);

private:
    void failed(const std::exception& e);

    CommonDialog& m_dialog;
    QPlainTextEdit* m_mainTextBox;
    QCheckBox* m_isFileNameCheckBox;
    PlaybackControl& m_playback;
    ActivityLog& m_log;
};

} // namespace talvira
