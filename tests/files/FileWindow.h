/*
 * Builds the parts behind the file commands around bare controls, wires clicks and voice signals
 * to them and fills the lists, so that a test can drive them without the real window. Members are
 * constructed in the order they are declared, and later ones take pointers or references to
 * earlier ones, so that order must be kept. Clicks go through ControlClicks to flags or settings.
 * The stream signals of the voice go through guarded to handlers, which can update playback, whose
 * state waitUntilIdle watches.
 */
#pragma once

#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "ScriptedDialog.h"
#include "files/SaveToWave.h"
#include "files/SpeakWaveFile.h"
#include "monitor/ActivityLog.h"
#include "monitor/Character.h"
#include "monitor/VoiceEventHandlers.h"
#include "platform/speech/voice/SpVoice.h"
#include "platform/widgets/CommonDialog.h"
#include "platform/widgets/ControlClicks.h"
#include "playback/PlaybackControl.h"
#include "playback/SpeakFlags.h"
#include "playback/VoiceSettings.h"
#include "resources.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace talvira::test {

// The window's controls and parts that the file commands meet, set up the way start-up leaves
// them, with a real voice on the test server's null sink. Only the file dialog's asking part
// and the message boxes are scripted.
class FileWindow {
public:
    // The sink stays awake (and a test can hear it) while the recorder runs.
    bool serverUp = (PulseServer::ensure(), true);
    // Comes after serverUp, whose initialiser calls PulseServer::ensure, so the server is asked
    // for before the recorder and the voice are constructed.
    MonitorRecorder recorder;

    // The controls have no parent. As members declared early, they are destroyed after the parts
    // below that point to them.
    QPlainTextEdit mainTextBox, logBox;
    QCheckBox showEventsCheckBox, asyncCheckBox, purgeCheckBox, isFileNameCheckBox, isXmlCheckBox,
        persistXmlCheckBox, speakPunctuationCheckBox;
    QComboBox voiceList, audioOutputList, formatList;
    QSlider rateSlider, volumeSlider;
    QPushButton speakButton, stopButton, pauseButton, skipButton, resetButton;
    QLineEdit skipCountBox;
    QAction openTextAction, speakWaveAction, saveToWaveAction;
    QLabel mouthPicture;

    ScriptedAsker asker;
    RecordingBoxes boxes;
    CommonDialog fileDialog{asker};
    ActivityLog log{&logBox, &showEventsCheckBox};
    Character character{&mouthPicture, &mainTextBox, &isFileNameCheckBox, log, boxes};
    SpVoice voice;
    SpeakFlags flags{{&asyncCheckBox, &purgeCheckBox, &isFileNameCheckBox, &isXmlCheckBox,
                      &persistXmlCheckBox, &speakPunctuationCheckBox}};
    VoiceSettings settings{
        voice, {&voiceList, &rateSlider, &volumeSlider, &audioOutputList, &formatList}, log};
    PlaybackControl playback{voice,
                             {&mainTextBox, &speakButton, &stopButton, &pauseButton, &skipButton,
                              &resetButton, &skipCountBox, &openTextAction, &speakWaveAction,
                              &saveToWaveAction},
                             flags,
                             settings,
                             log,
                             character};
    // Reaches playback through two callbacks: one sets the control state, the other asks whether
    // it is paused.
    VoiceEventHandlers handlers{log,
                                character,
                                &mainTextBox,
                                &voiceList,
                                {[this](bool s, bool p) { playback.UpdateControlState(s, p); },
                                 [this] { return playback.isPaused(); }}};
    SaveToWave saveToWave{fileDialog, voice,    &mainTextBox, &formatList,
                          flags,      settings, log,          boxes};
    SpeakWaveFile speakWaveFile{fileDialog, &mainTextBox, &isFileNameCheckBox, playback, log};

    FileWindow() {
        // The click handlers go in before the lists are filled and selected further down, so a
        // selection made there already finds its handler in place.
        ControlClicks::setHandler(&asyncCheckBox, [this] { flags.chkSpFlagAync_Click(); });
        ControlClicks::setHandler(&purgeCheckBox,
                                  [this] { flags.chkSpFlagPurgeBeforeSpeak_Click(); });
        ControlClicks::setHandler(&isFileNameCheckBox,
                                  [this] { flags.chkSpFlagIsFilename_Click(); });
        ControlClicks::setHandler(&isXmlCheckBox, [this] { flags.chkSpFlagIsXML_Click(); });
        ControlClicks::setHandler(&persistXmlCheckBox,
                                  [this] { flags.chkSpFlagPersistXML_Click(); });
        ControlClicks::setHandler(&speakPunctuationCheckBox,
                                  [this] { flags.chkSpFlagNLPSpeakPunc_Click(); });
        ControlClicks::setHandler(&voiceList, [this] { settings.VoiceCB_Click(); });
        ControlClicks::setHandler(&audioOutputList, [this] { settings.AudioOutputCB_Click(); });
        ControlClicks::setHandler(&formatList, [this] { settings.FormatCB_Click(); });
        // Like the window: no exception leaves a connected handler.
        QObject::connect(&voice, &SpVoice::streamStarted, &voice, [this](int n, qint64 pos) {
            guarded("StartStream error: ", [&] { handlers.StartStream(n, pos); });
        });
        QObject::connect(&voice, &SpVoice::streamEnded, &voice, [this](int n, qint64 pos) {
            guarded("EndStream error: ", [&] { handlers.EndStream(n, pos); });
        });
        QObject::connect(&voice, &SpVoice::failed, &voice, [this](const QString& why) {
            log.AppendLogLine(QStringLiteral("Speak Error: "), why);
        });

        talviraInitResources();
        character.LoadMouthPictures();
        character.ShowRestingPicture();
        const SpObjectTokens voices = voice.GetVoices();
        for (int i = 0; i < voices.Count(); ++i)
            voiceList.addItem(voices.Item(i)->GetDescription());
        ControlClicks::setListIndex(&voiceList, 0);
        settings.FillFormatChoices();
        // Chosen by its text, so this has to follow FillFormatChoices.
        ControlClicks::setListText(&formatList, QStringLiteral("SAFT22kHz16BitMono"));
        const SpObjectTokens outputs = voice.GetAudioOutputs();
        for (int i = 0; i < outputs.Count(); ++i)
            audioOutputList.addItem(outputs.Item(i)->GetDescription());
        ControlClicks::setListIndex(&audioOutputList, 0);
        flags.SetDefaults(false);
        playback.UpdateControlState(false, false);
        // Comes last, so that nothing logged during set-up is left in the log a test reads.
        log.Clear();
    }

    ~FileWindow() {
        // The handlers capture this. Emptying them on the same nine controls the constructor set
        // keeps a late click from reaching flags or settings that are gone. This body runs before
        // any member is destroyed.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 &asyncCheckBox, &purgeCheckBox, &isFileNameCheckBox, &isXmlCheckBox,
                 &persistXmlCheckBox, &speakPunctuationCheckBox, &voiceList, &audioOutputList,
                 &formatList})
            ControlClicks::setHandler(w, {});
    }

    // Logs what derives from std::exception under label, because Qt doesn't support exceptions
    // passing through its signal delivery. Other thrown types still get out. A runtime_error
    // saying "x" from StartStream is logged as "StartStream error: " with "x".
    template <typename F> void guarded(const char* label, F&& handler) {
        try {
            handler();
        } catch (const std::exception& e) {
            log.AppendLogLine(QString::fromUtf8(label), QString::fromUtf8(e.what()));
        }
    }

    // Waits until the voice's EndStream has put the window back to not speaking.
    bool waitUntilIdle(int timeoutMs = 20000) {
        // qWaitFor processes events while it waits, so signals and timers still arrive; a plain
        // sleep would hold them up. It returns true at once when nothing is being spoken and false
        // when timeoutMs runs out, so a test should check the result.
        return QTest::qWaitFor([this] { return !playback.isSpeaking(); }, timeoutMs);
    }
};

} // namespace talvira::test
