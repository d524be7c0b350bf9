/*
 * Builds the controls of a playback window without its real form and connects them to the objects
 * that drive an SpVoice. The constructor wires check boxes and lists to their click handlers and
 * the voice's signals to the playback state; startUp() must then fill the lists and set the
 * starting state. Afterwards speakAndWaitForStart() and waitForEndStreams() run the event loop
 * until the stream counters, raised by the voice's signals, reach the wanted value.
 */
#include "ControlWindow.h"

#include "platform/widgets/ControlClicks.h"

#include <QImage>
#include <QTest>

namespace talvira::test {

// Members are initialised in the order the class declares them, not the order written here. The
// voice, log and flags must therefore be declared before settings and playback, which take them,
// and settings before playback.
ControlWindow::ControlWindow()
    : voice(std::make_unique<SpVoice>()), log(&logBox, &showEventsCheckBox),
      character(&mouthPicture, &mainTextBox, &isFileNameCheckBox, log, boxes),
      flags({&asyncCheckBox, &purgeCheckBox, &isFileNameCheckBox, &isXmlCheckBox,
             &persistXmlCheckBox, &speakPunctuationCheckBox}),
      settings(std::make_unique<VoiceSettings>(
          *voice,
          VoiceSettings::Controls{&voiceList, &rateSlider, &volumeSlider, &audioOutputList,
                                  &formatList},
          log)),
      playback(std::make_unique<PlaybackControl>(
          *voice,
          PlaybackControl::Controls{&mainTextBox, &speakButton, &stopButton, &pauseButton,
                                    &skipButton, &resetButton, &skipCountBox, &openTextAction,
                                    &speakWaveAction, &saveToWaveAction},
          flags, *settings, log, character)) {
    // The ranges come before startUp() sets the values, because a slider clamps a value to the
    // range it has at that moment.
    rateSlider.setRange(-10, 10);
    volumeSlider.setRange(0, 100);
    skipCountBox.setText(QStringLiteral("0"));
    stopButton.setEnabled(false);
    pauseButton.setEnabled(false);
    pauseButton.setText(QStringLiteral("Дам ол"));

    using ControlClicks::setHandler;
    setHandler(&asyncCheckBox, [this] { flags.chkSpFlagAync_Click(); });
    setHandler(&purgeCheckBox, [this] { flags.chkSpFlagPurgeBeforeSpeak_Click(); });
    setHandler(&isFileNameCheckBox, [this] { flags.chkSpFlagIsFilename_Click(); });
    setHandler(&isXmlCheckBox, [this] { flags.chkSpFlagIsXML_Click(); });
    setHandler(&persistXmlCheckBox, [this] { flags.chkSpFlagPersistXML_Click(); });
    setHandler(&speakPunctuationCheckBox, [this] { flags.chkSpFlagNLPSpeakPunc_Click(); });
    setHandler(&voiceList, [this] { settings->VoiceCB_Click(); });
    setHandler(&audioOutputList, [this] { settings->AudioOutputCB_Click(); });
    setHandler(&formatList, [this] { settings->FormatCB_Click(); });

    // As the StartStream and EndStream handlers change the state.
    QObject::connect(voice.get(), &SpVoice::streamStarted, voice.get(), [this] {
        // Counted first, so the count is already up to date while the state changes. The paused
        // state is passed on unchanged, as a stream's start or end does not alter it.
        ++streamsStarted;
        playback->UpdateControlState(true, playback->isPaused());
    });
    QObject::connect(voice.get(), &SpVoice::streamEnded, voice.get(), [this] {
        ++streamsEnded;
        playback->UpdateControlState(false, playback->isPaused());
    });
    QObject::connect(voice.get(), &SpVoice::failed, voice.get(), [this](const QString& why) {
        log.AppendLogLine(QStringLiteral("Speak Error: "), why);
    });
}

// Playback and settings were built on *voice, so they go before it. Resetting them here also ends
// them while the widgets they were given still exist, whatever the order of the members.
ControlWindow::~ControlWindow() {
    playback.reset();
    settings.reset();
    voice.reset();
}

void ControlWindow::startUp() {
    for (const SpObjectTokenPtr& token : voice->GetVoices({}, {}))
        voiceList.addItem(token->GetDescription(0));
    // Runs the list's handler, so the first voice is really selected in settings and not just
    // shown.
    ControlClicks::setListIndex(&voiceList, 0);
    settings->FillFormatChoices();
    rateSlider.setValue(voice->Rate());
    volumeSlider.setValue(voice->Volume());
    // Must follow FillFormatChoices(): setListText() throws std::invalid_argument when the list
    // has no such entry.
    ControlClicks::setListText(&formatList, QStringLiteral("SAFT22kHz16BitMono"));
    if (voice->GetAudioOutputs({}, {}).Count() > 0) {
        for (const SpObjectTokenPtr& token : voice->GetAudioOutputs({}, {}))
            audioOutputList.addItem(token->GetDescription(0));
    } else {
        // The placeholder keeps the list from being empty, so selecting index 0 below works with
        // and without an output.
        audioOutputList.addItem(QStringLiteral("No audio ouput object available"));
        audioOutputList.setEnabled(false);
    }
    ControlClicks::setListIndex(&audioOutputList, 0);
    // Plain pictures: these tests are about the state, not the drawings.
    character.setPictureLoader([](const QString&) {
        QImage image(128, 128, QImage::Format_RGB32);
        image.fill(Qt::blue);
        return image;
    });
    character.LoadMouthPictures();
    // The pictures are plain blue, so this mask colour matches none of their pixels.
    character.MouthImgList().setMaskColor(0xFFFF00FF);
    character.ShowRestingPicture();
    flags.SetDefaults(false);
    playback->UpdateControlState(false, false);
}

QStringList ControlWindow::logLines() const {
    QStringList lines = log.text().split(QStringLiteral("\r\n"));
    // Text that ends in a line break splits into one empty piece too many: "a\r\nb\r\n" gives a, b
    // and an empty string. An empty log gives a single empty piece and so ends as an empty list.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

bool ControlWindow::speakAndWaitForStart(const QString& text) {
    // Taken before the click, so a stream that starts during SpeakBtn_Click() still counts.
    const int before = streamsStarted;
    mainTextBox.setPlainText(text);
    playback->SpeakBtn_Click();
    // Keeps processing events for up to 10 seconds, which lets the voice's signals arrive; false
    // means that no stream started in that time.
    return QTest::qWaitFor([&] { return streamsStarted > before; }, 10000);
}

bool ControlWindow::waitForEndStreams(int count, int timeoutMs) {
    // The count is the total since the window was built, not since this call, so it returns at
    // once if that many streams have already ended.
    return QTest::qWaitFor([&] { return streamsEnded >= count; }, timeoutMs);
}

} // namespace talvira::test
