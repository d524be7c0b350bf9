#pragma once

#include <QString>

#include <exception>

class QAction;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace talvira {

class ActivityLog;
class Character;
class SpVoice;
class SpeakFlags;
class VoiceSettings;

// The playback state (isSpeaking, isPaused), the controls derived from it, and the Speak,
// Pause/Resume, Stop, Skip and Reset commands. The window connects the buttons; the voice's
// StartStream and EndStream handlers call UpdateControlState. Window thread only.
class PlaybackControl {
public:
    struct Controls {
        QPlainTextEdit* mainTextBox;
        QPushButton* speakButton;
        QPushButton* stopButton;
        QPushButton* pauseButton;
        QPushButton* skipButton;
        QPushButton* resetButton;
        QLineEdit* skipCountBox;
        QAction* openTextAction;
        QAction* speakWaveAction;
        QAction* saveToWaveAction;
    };

    PlaybackControl(SpVoice& voice, Controls controls, SpeakFlags& flags, VoiceSettings& settings,
                    ActivityLog& log, Character& character);

    // The only writer of isSpeaking and isPaused.
    void UpdateControlState(bool speaking, bool paused);
    bool isSpeaking() const { return m_isSpeaking; }
    bool isPaused() const { return m_isPaused; }

    void SpeakBtn_Click();
    void PauseBtn_Click(); // no trap: errors go to the caller
    void StopBtn_Click();
    void SkipBtn_Click();
    void ResetBtn_Click(); // no trap: errors go to the caller

    // The text a text box hands to Speak: its text as set or typed, each line break as CR LF.
    // The positions of the voice's Word and Sentence events count in this text.
    static QString spokenText(const QPlainTextEdit* box);
    // skipCountBox's text as a signed 16-bit count; throws SpeechError when it is no whole number
    // or lies outside -32768..32767.
    static int skipCount(const QString& text);
    // The description a failed Speak of the user's text is logged with. Ill-formed markup in a
    // text read as XML also says that the XML box, unticked, has the text spoken as written: a
    // pasted "<https://...>" or "Fish & chips" is no markup error to someone who meant no markup.
    static QString speakErrorDetail(const std::exception& error, int speakFlags);

private:
    SpVoice& m_voice;
    Controls m_controls;
    SpeakFlags& m_flags;
    VoiceSettings& m_settings;
    ActivityLog& m_log;
    Character& m_character;
    bool m_isSpeaking = false;
    bool m_isPaused = false;
};

} // namespace talvira
