#include "ControlWindow.h"

#include "platform/widgets/ControlClicks.h"

#include <QImage>
#include <QTest>

namespace talvira::test {

ControlWindow::ControlWindow()
    : voice(std::make_unique<SpVoice>()), log(&DebugTxtBox, &chkShowEvents),
      character(&VisemePicture, &MainTxtBox, &chkSpFlagIsFilename, log, boxes),
      flags({&chkSpFlagAync, &chkSpFlagPurgeBeforeSpeak, &chkSpFlagIsFilename, &chkSpFlagIsXML,
             &chkSpFlagPersistXML, &chkSpFlagNLPSpeakPunc}),
      settings(std::make_unique<VoiceSettings>(
          *voice,
          VoiceSettings::Controls{&VoiceCB, &RateSldr, &VolumeSldr, &AudioOutputCB, &FormatCB},
          log)),
      playback(std::make_unique<PlaybackControl>(
          *voice,
          PlaybackControl::Controls{&MainTxtBox, &SpeakBtn, &StopBtn, &PauseBtn, &SkipBtn,
                                    &ResetBtn, &SkipTxtBox, &menuFileOpenText, &menuFileSpeakWave,
                                    &menuFileSaveToWave},
          flags, *settings, log, character)) {
    RateSldr.setRange(-10, 10);
    VolumeSldr.setRange(0, 100);
    SkipTxtBox.setText(QStringLiteral("0"));
    StopBtn.setEnabled(false);
    PauseBtn.setEnabled(false);
    PauseBtn.setText(QStringLiteral("Дам ол"));

    using ControlClicks::setHandler;
    setHandler(&chkSpFlagAync, [this] { flags.chkSpFlagAync_Click(); });
    setHandler(&chkSpFlagPurgeBeforeSpeak, [this] { flags.chkSpFlagPurgeBeforeSpeak_Click(); });
    setHandler(&chkSpFlagIsFilename, [this] { flags.chkSpFlagIsFilename_Click(); });
    setHandler(&chkSpFlagIsXML, [this] { flags.chkSpFlagIsXML_Click(); });
    setHandler(&chkSpFlagPersistXML, [this] { flags.chkSpFlagPersistXML_Click(); });
    setHandler(&chkSpFlagNLPSpeakPunc, [this] { flags.chkSpFlagNLPSpeakPunc_Click(); });
    setHandler(&VoiceCB, [this] { settings->VoiceCB_Click(); });
    setHandler(&AudioOutputCB, [this] { settings->AudioOutputCB_Click(); });
    setHandler(&FormatCB, [this] { settings->FormatCB_Click(); });

    // As the StartStream and EndStream handlers change the state.
    QObject::connect(voice.get(), &SpVoice::streamStarted, voice.get(), [this] {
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

ControlWindow::~ControlWindow() {
    playback.reset();
    settings.reset();
    voice.reset();
}

void ControlWindow::startUp() {
    for (const SpObjectTokenPtr& token : voice->GetVoices({}, {}))
        VoiceCB.addItem(token->GetDescription(0));
    ControlClicks::setListIndex(&VoiceCB, 0);
    settings->FillFormatChoices();
    RateSldr.setValue(voice->Rate());
    VolumeSldr.setValue(voice->Volume());
    ControlClicks::setListText(&FormatCB, QStringLiteral("SAFT22kHz16BitMono"));
    if (voice->GetAudioOutputs({}, {}).Count() > 0) {
        for (const SpObjectTokenPtr& token : voice->GetAudioOutputs({}, {}))
            AudioOutputCB.addItem(token->GetDescription(0));
    } else {
        AudioOutputCB.addItem(QStringLiteral("No audio ouput object available"));
        AudioOutputCB.setEnabled(false);
    }
    ControlClicks::setListIndex(&AudioOutputCB, 0);
    // Plain pictures: these tests are about the state, not the drawings.
    character.setPictureLoader([](const QString&) {
        QImage image(128, 128, QImage::Format_RGB32);
        image.fill(Qt::blue);
        return image;
    });
    character.LoadMouthPictures();
    character.MouthImgList().setMaskColor(0xFFFF00FF);
    character.ShowRestingPicture();
    flags.SetDefaults(false);
    playback->UpdateControlState(false, false);
}

QStringList ControlWindow::logLines() const {
    QStringList lines = log.text().split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

bool ControlWindow::speakAndWaitForStart(const QString& text) {
    const int before = streamsStarted;
    MainTxtBox.setPlainText(text);
    playback->SpeakBtn_Click();
    return QTest::qWaitFor([&] { return streamsStarted > before; }, 10000);
}

bool ControlWindow::waitForEndStreams(int count, int timeoutMs) {
    return QTest::qWaitFor([&] { return streamsEnded >= count; }, timeoutMs);
}

} // namespace talvira::test
