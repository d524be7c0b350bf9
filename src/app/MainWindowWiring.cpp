// How user actions and the voice's events reach their handlers.

#include "app/MainWindow.h"

#include "app/MainWindowParts.h"
#include "platform/speech/voice/SpVoice.h"
#include "platform/widgets/ControlClicks.h"

#include <QAbstractSlider>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>

#include <stdexcept>
#include <tuple>
#include <utility>

namespace talvira {

MainWindowParts& MainWindow::parts() {
    if (!m_parts)
        throw std::logic_error("The window has no voice");
    return *m_parts;
}

void MainWindow::wire() {
    // Widgets are connected once; the handlers run only while the parts live.
    if (m_wired)
        return;
    m_wired = true;
    wireLists();
    wireCheckBoxes();
    connectSlider(rateSlider, QStringLiteral("Rate error: "), &MainWindow::RateSldr_Scroll);
    connectSlider(volumeSlider, QStringLiteral("Volume error: "), &MainWindow::VolumeSldr_Scroll);
    wireButtons();
    wireFileMenu();
    wireVoiceEvents();
}

// A list's Click handler runs nested when code sets the list, and when the user picks an entry.
void MainWindow::wireLists() {
    const std::tuple<QComboBox*, QString, void (VoiceSettings::*)()> lists[] = {
        {voiceList, QStringLiteral("Voice error: "), &VoiceSettings::VoiceCB_Click},
        {audioOutputList, QStringLiteral("Audio output error: "),
         &VoiceSettings::AudioOutputCB_Click},
        {formatList, QStringLiteral("Format error: "), &VoiceSettings::FormatCB_Click}};
    for (const auto& [list, label, handler] : lists) {
        ControlClicks::setHandler(list, [this, h = handler] { (parts().settings.*h)(); });
        connect(list, &QComboBox::activated, this, [this, list = list, label = label](int) {
            runGuarded(label, [list] { ControlClicks::click(list); });
        });
    }
}

void MainWindow::wireCheckBoxes() {
    const std::pair<QCheckBox*, void (SpeakFlags::*)()> boxes[] = {
        {asyncCheckBox, &SpeakFlags::chkSpFlagAync_Click},
        {purgeCheckBox, &SpeakFlags::chkSpFlagPurgeBeforeSpeak_Click},
        {isFileNameCheckBox, &SpeakFlags::chkSpFlagIsFilename_Click},
        {isXmlCheckBox, &SpeakFlags::chkSpFlagIsXML_Click},
        {persistXmlCheckBox, &SpeakFlags::chkSpFlagPersistXML_Click},
        {speakPunctuationCheckBox, &SpeakFlags::chkSpFlagNLPSpeakPunc_Click}};
    for (const auto& [box, handler] : boxes) {
        ControlClicks::setHandler(box, [this, h = handler] { (parts().flags.*h)(); });
        // Toggled, not clicked: an assistive tool's Toggle action changes the box without a
        // click. Code sets the boxes with signals blocked and runs the handler itself.
        connect(box, &QCheckBox::toggled, this, [this, box = box] {
            runGuarded(QStringLiteral("Flag error: "), [box] { ControlClicks::click(box); });
        });
    }
}

// A slider's Scroll comes from the user's moves only. Qt announces a move (actionTriggered)
// before the value follows, and reports code's sets through valueChanged as well; so a move
// that will change the value is noted, and the Scroll runs once the value has changed.
void MainWindow::connectSlider(QSlider* slider, const QString& label,
                               void (MainWindow::*scroll)()) {
    connect(slider, &QAbstractSlider::actionTriggered, this, [this, slider](int action) {
        if (action != QAbstractSlider::SliderNoAction &&
            slider->sliderPosition() != slider->value())
            m_sliderMoving = slider;
    });
    connect(slider, &QAbstractSlider::valueChanged, this, [this, slider, label, scroll](int) {
        if (m_sliderMoving != slider)
            return;
        m_sliderMoving = nullptr;
        runGuarded(label, [this, scroll] { (this->*scroll)(); });
    });
}

void MainWindow::RateSldr_Scroll() {
    if (m_parts)
        m_parts->settings.RateSldr_Scroll();
}

void MainWindow::VolumeSldr_Scroll() {
    if (m_parts)
        m_parts->settings.VolumeSldr_Scroll();
}

void MainWindow::wireButtons() {
    const std::tuple<QPushButton*, QString, void (PlaybackControl::*)()> buttons[] = {
        {speakButton, QStringLiteral("Speak error: "), &PlaybackControl::SpeakBtn_Click},
        {stopButton, QStringLiteral("Stop error: "), &PlaybackControl::StopBtn_Click},
        {pauseButton, QStringLiteral("Pause error: "), &PlaybackControl::PauseBtn_Click},
        {skipButton, QStringLiteral("Skip error: "), &PlaybackControl::SkipBtn_Click},
        {resetButton, QStringLiteral("Reset error: "), &PlaybackControl::ResetBtn_Click}};
    for (const auto& [button, label, handler] : buttons) {
        connect(button, &QPushButton::clicked, this, [this, label = label, h = handler] {
            runGuarded(label, [&] { (parts().playback.*h)(); });
        });
    }
}

// Exit and About are wired with the menus; these three need the parts.
void MainWindow::wireFileMenu() {
    connect(openTextAction, &QAction::triggered, this, [this] {
        runGuarded(QStringLiteral("Open text error: "),
                   [&] { parts().openText.menuFileOpenText_Click(); });
    });
    connect(speakWaveAction, &QAction::triggered, this, [this] {
        runGuarded(QStringLiteral("Speak wave error: "),
                   [&] { parts().speakWave.menuFileSpeakWave_Click(); });
    });
    connect(saveToWaveAction, &QAction::triggered, this, [this] {
        runGuarded(QStringLiteral("Save to wave error: "),
                   [&] { parts().saveToWave.menuFileSaveToWave_Click(); });
    });
}

// The voice's events; the connections end with the voice.
void MainWindow::wireVoiceEvents() {
    SpVoice* v = m_voice.get();
    const QString eventError = QStringLiteral("Event error: ");
    auto events = [this]() -> VoiceEventHandlers& { return parts().events; };
    connect(v, &SpVoice::streamStarted, this, [=, this](int n, qint64 p) {
        runGuarded(eventError, [&] { events().StartStream(n, p); });
    });
    connect(v, &SpVoice::streamEnded, this, [=, this](int n, qint64 p) {
        runGuarded(eventError, [&] { events().EndStream(n, p); });
    });
    connect(v, &SpVoice::wordReached, this, [=, this](int n, qint64 p, int pos, int length) {
        runGuarded(eventError, [&] { events().Word(n, p, pos, length); });
    });
    connect(v, &SpVoice::sentenceReached, this, [=, this](int n, qint64 p, int pos, int length) {
        runGuarded(eventError, [&] { events().Sentence(n, p, pos, length); });
    });
    connect(v, &SpVoice::phonemeReached, this,
            [=, this](int n, qint64 p, int duration, short next, int feature, short current) {
                runGuarded(eventError,
                           [&] { events().Phoneme(n, p, duration, next, feature, current); });
            });
    connect(v, &SpVoice::visemeReached, this,
            [=, this](int n, qint64 p, int duration, int type, int feature, int id) {
                runGuarded(eventError, [&] { events().Viseme(n, p, duration, type, feature, id); });
            });
    connect(v, &SpVoice::voiceChanged, this, [=, this](int n, qint64 p, SpObjectTokenPtr token) {
        runGuarded(eventError, [&] { events().VoiceChange(n, p, token); });
    });
    connect(v, &SpVoice::bookmarkReached, this,
            [=, this](int n, qint64 p, const QString& bookmark, int id) {
                runGuarded(eventError, [&] { events().Bookmark(n, p, bookmark, id); });
            });
    connect(v, &SpVoice::audioLevelMeasured, this, [=, this](int n, qint64 p, int level) {
        runGuarded(eventError, [&] { events().AudioLevel(n, p, level); });
    });
    connect(v, &SpVoice::enginePrivateRaised, this, [=, this](int n, int p, const QVariant& l) {
        runGuarded(eventError, [&] { events().EnginePrivate(n, p, l); });
    });
    // A file's events come all at once after its save: the character and the highlight show
    // where the run ended rather than repainting and scrolling for each event of it.
    connect(v, &SpVoice::batchStarted, this, [this](int) { parts().character.holdUpdates(); });
    connect(v, &SpVoice::batchFinished, this, [this] { parts().character.releaseUpdates(); });
    // Said where the stream meets it, during a save too: the save goes on.
    connect(v, &SpVoice::noticed, this, [this](const QString& description) {
        runGuarded(QStringLiteral("Speak Error: "),
                   [&] { parts().log.AppendLogLine(description, QString()); });
    });
    connect(v, &SpVoice::failed, this, [this](const QString& description) {
        runGuarded(QStringLiteral("Speak Error: "), [&] {
            if (!parts().saveToWave.isSpeakingIntoFile())
                parts().log.AppendLogLine(QStringLiteral("Speak Error: "), description);
        });
    });
}

} // namespace talvira
