/*
 * Builds the window's working objects around one voice and hands each of them the others it needs.
 * The log and the character come first because playback and the event handlers take both; the
 * flags and settings feed playback and the save. The three file commands share one file dialog.
 * The voice and the widgets are made elsewhere and passed in, while the hooks are moved on to the
 * event handlers.
 */
#pragma once

#include "files/OpenTextFile.h"
#include "files/SaveToWave.h"
#include "files/SpeakWaveFile.h"
#include "monitor/ActivityLog.h"
#include "monitor/Character.h"
#include "monitor/VoiceEventHandlers.h"
#include "platform/widgets/CommonDialog.h"
#include "platform/widgets/TextBox.h"
#include "playback/PlaybackControl.h"
#include "playback/SpeakFlags.h"
#include "playback/VoiceSettings.h"

#include <utility>

namespace talvira {

// Everything that works on the voice, created by start-up once the voice exists and released
// with it. Members are built in this order and torn down in reverse. Window thread only.
struct MainWindowParts {
    MainWindowParts(SpVoice& voice, MessageBoxes& boxes, FileDialogAsker& asker,
                    const SpeakFlags::Boxes& flagBoxes,
                    const VoiceSettings::Controls& settingsControls,
                    const PlaybackControl::Controls& playbackControls, QLabel* mouthPicture,
                    TextBox* mainTextBox, QPlainTextEdit* logBox, QCheckBox* showEventsCheckBox,
                    VoiceEventHandlers::Hooks hooks)
        : log(logBox, showEventsCheckBox),
          character(mouthPicture, mainTextBox, flagBoxes.isFileNameCheckBox, log, boxes),
          flags(flagBoxes), settings(voice, settingsControls, log),
          playback(voice, playbackControls, flags, settings, log, character), fileDialog(asker),
          openText(fileDialog, mainTextBox, log, &voice),
          saveToWave(fileDialog, voice, mainTextBox, settingsControls.formatList, flags, settings,
                     log, boxes),
          speakWave(fileDialog, mainTextBox, flagBoxes.isFileNameCheckBox, playback, log),
          events(log, character, mainTextBox, settingsControls.voiceList, std::move(hooks)) {}

    // Later members' constructors take earlier members by name, and C++ follows this declaration
    // order whatever the initialiser list says: moved below one of its users, the log would be
    // handed over before it was built.
    ActivityLog log;
    Character character;
    SpeakFlags flags;
    VoiceSettings settings;
    PlaybackControl playback;
    // Used by the three file commands that follow, so it stays ahead of them.
    CommonDialog fileDialog;
    OpenTextFile openText;
    SaveToWave saveToWave;
    SpeakWaveFile speakWave;
    VoiceEventHandlers events;
};

} // namespace talvira
