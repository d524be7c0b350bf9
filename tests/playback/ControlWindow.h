#pragma once

#include "RecordingBoxes.h"
#include "monitor/ActivityLog.h"
#include "monitor/Character.h"
#include "platform/speech/voice/SpVoice.h"
#include "playback/PlaybackControl.h"
#include "playback/SpeakFlags.h"
#include "playback/VoiceSettings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStringList>

#include <memory>

namespace talvira::test {

// The speech controls and their parts with a real voice, wired the way the main window wires
// them (handlers registered with ControlClicks; the voice's StartStream and EndStream update
// the state as their handlers do), without the main window itself. Create it after the sound
// server is chosen (PulseServer::ensure() or NoPulseServer). Window thread only.
class ControlWindow {
public:
    ControlWindow();
    ~ControlWindow();

    // What start-up does with these controls, in its order: voices listed and the first
    // selected, formats filled, sliders from the voice, the default format, audio outputs listed
    // (or the "none" entry, disabled) and the first selected, the resting picture, the default
    // flags and the idle state.
    void startUp();

    // The log's lines without their CR LF.
    QStringList logLines() const;
    // Speaks text with the Speak command and waits until its stream has started.
    bool speakAndWaitForStart(const QString& text);
    bool waitForEndStreams(int count, int timeoutMs = 30000);

    QCheckBox asyncCheckBox, purgeCheckBox, isFileNameCheckBox, isXmlCheckBox, persistXmlCheckBox,
        speakPunctuationCheckBox, showEventsCheckBox;
    QComboBox voiceList, audioOutputList, formatList;
    QSlider rateSlider, volumeSlider;
    QPlainTextEdit mainTextBox, logBox;
    QPushButton speakButton, stopButton, pauseButton, skipButton, resetButton;
    QLineEdit skipCountBox;
    QAction openTextAction, speakWaveAction, saveToWaveAction;
    QLabel mouthPicture;

    std::unique_ptr<SpVoice> voice;
    RecordingBoxes boxes;
    ActivityLog log;
    Character character;
    SpeakFlags flags;
    std::unique_ptr<VoiceSettings> settings;
    std::unique_ptr<PlaybackControl> playback;

    int streamsStarted = 0;
    int streamsEnded = 0;
};

} // namespace talvira::test
