#include "app/MainWindow.h"

#include "app/MainWindowParts.h"
#include "platform/speech/base/SpeechError.h"
#include "platform/speech/voice/SpVoice.h"
#include "platform/widgets/AccessibleControls.h"
#include "platform/widgets/ControlClicks.h"
#include "platform/widgets/FreedMemory.h"
#include "platform/widgets/TextBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QtDebug>

#include <exception>

namespace talvira {

namespace {

const QString kCaption = QStringLiteral("Талвира");
const QString kCrLf = QStringLiteral("\r\n");
const QString kNoAudioOutput = QStringLiteral("No audio ouput object available");
constexpr QRgb kMaskColor = 0xFF00FF;

// The layout's places and sizes were made for a narrow 8-point dialog font; a desktop's usual
// sans-serif is wider, so its semi-condensed face keeps the captions inside them.
QFont windowFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(8.25);
    f.setStretch(QFont::SemiCondensed);
    return f;
}

} // namespace

void MainWindow::preparePictures() {
    Character::prepareResourcePictures();
}

MainWindow::MainWindow(Seams seams) : QMainWindow(nullptr) {
    returnFreedMemoryAsItIsFreed();
    if (seams.boxes) {
        m_boxes = seams.boxes;
    } else {
        m_ownBoxes = std::make_unique<QtMessageBoxes>(this);
        m_boxes = m_ownBoxes.get();
    }
    if (seams.fileAsker) {
        m_fileAsker = seams.fileAsker;
    } else {
        m_ownAsker = std::make_unique<QtFileDialogAsker>(this);
        m_fileAsker = m_ownAsker.get();
    }

    setObjectName(QStringLiteral("NuvaloMain"));
    setWindowTitle(kCaption);
    // No icon of its own: the window shows the application's, which the program sets from the
    // picture it reads beside this set-up. Reading it here as well cost the window's thread
    // the image reader's plugin search and the decoding a second time.
    // A dialog-like frame: a caption with the system menu and the close box, nothing to
    // minimize or maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(windowFont(font()));

    // Before any control exists, so each gets these interfaces from the start.
    installAccessibleControls();
    createControls();
    createMenus();
    placeWindow();
}

MainWindow::~MainWindow() {
    releaseVoice();
}

int MainWindow::speakFlags() const {
    return m_parts ? m_parts->flags.speakFlags() : 0;
}

QString MainWindow::startupFailureText(const QString& description) {
    return QStringLiteral("Хато: ") + kCrLf + kCrLf + description + kCrLf + kCrLf +
           QStringLiteral("тугатиш керак.");
}

bool MainWindow::Form_Load() {
    Q_ASSERT(QThread::currentThread() == thread());
    try {
        m_voice = std::make_unique<SpVoice>();
        createParts();
        wire();
        SpVoice& voice = *m_voice;
        MainWindowParts& parts = *m_parts;

        for (const SpObjectTokenPtr& token : voice.GetVoices(QString(), QString()))
            voiceList->addItem(token->GetDescription(0));
        if (voiceList->count() == 0)
            throw SpeechError(SpeechError::kNotFound,
                              QStringLiteral("There is no voice to select"));
        ControlClicks::setListIndex(voiceList, 0);

        parts.settings.FillFormatChoices();

        {
            const QSignalBlocker rateBlocker(rateSlider);
            rateSlider->setValue(voice.Rate());
        }
        {
            const QSignalBlocker volumeBlocker(volumeSlider);
            volumeSlider->setValue(voice.Volume());
        }

        ControlClicks::setListText(formatList, VoiceSettings::defaultFormatName());

        // Counted first and listed from a second request, as the platform is asked twice.
        if (voice.GetAudioOutputs(QString(), QString()).Count() > 0) {
            for (const SpObjectTokenPtr& token : voice.GetAudioOutputs(QString(), QString()))
                audioOutputList->addItem(token->GetDescription(0));
        } else {
            audioOutputList->addItem(kNoAudioOutput);
            audioOutputList->setEnabled(false);
        }
        ControlClicks::setListIndex(audioOutputList, 0);

        parts.character.LoadMouthPictures();
        parts.character.MouthImgList().setMaskColor(kMaskColor);
        // The button face colour, read once: the background where a picture is transparent.
        parts.character.MouthImgList().setBackColor(
            QApplication::palette().color(QPalette::Active, QPalette::Button).rgb());
        parts.character.ShowRestingPicture();

        parts.flags.SetDefaults(false);
        parts.playback.UpdateControlState(false, false);
        return true;
    } catch (const std::exception& e) {
        m_boxes->show(startupFailureText(QString::fromUtf8(e.what())), kCaption,
                      MessageBoxes::Icon::None);
    } catch (...) {
        m_boxes->show(startupFailureText(QStringLiteral("Unknown error")), kCaption,
                      MessageBoxes::Icon::None);
    }
    releaseVoice();
    return false;
}

void MainWindow::createParts() {
    VoiceEventHandlers::Hooks hooks;
    hooks.UpdateControlState = [this](bool speaking, bool paused) {
        if (m_parts)
            m_parts->playback.UpdateControlState(speaking, paused);
    };
    hooks.isPaused = [this] { return m_parts && m_parts->playback.isPaused(); };
    m_parts = std::make_unique<MainWindowParts>(
        *m_voice, *m_boxes, *m_fileAsker,
        SpeakFlags::Boxes{asyncCheckBox, purgeCheckBox, isFileNameCheckBox, isXmlCheckBox,
                          persistXmlCheckBox, speakPunctuationCheckBox},
        VoiceSettings::Controls{voiceList, rateSlider, volumeSlider, audioOutputList, formatList},
        PlaybackControl::Controls{mainTextBox, speakButton, stopButton, pauseButton, skipButton,
                                  resetButton, skipCountBox, openTextAction, speakWaveAction,
                                  saveToWaveAction},
        mouthPicture, mainTextBox, logBox, showEventsCheckBox, std::move(hooks));
}

void MainWindow::runGuarded(const QString& label, const std::function<void()>& command) noexcept {
    Q_ASSERT(QThread::currentThread() == thread());
    QString description;
    try {
        command();
        return;
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
        description = QStringLiteral("Unknown error");
    }
    try {
        if (m_parts)
            m_parts->log.AppendLogLine(label, description);
        else
            qWarning().noquote() << label + description;
    } catch (...) {
        qWarning().noquote() << label + description;
    }
}

void MainWindow::releaseVoice() {
    // The parts hold the voice by reference: they go first.
    m_parts.reset();
    m_voice.reset();
}

void MainWindow::Form_Unload() {
    releaseVoice();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
}

void MainWindow::openFiles(const QStringList& paths) {
    for (const QString& path : paths)
        runGuarded(QStringLiteral("Open file: "), [this, &path] {
            if (SpeakWaveFile::isSoundFile(path))
                parts().speakWave.speakFile(path);
            else
                parts().openText.openFile(path);
        });
}

void MainWindow::menuFileExit_Click() {
    close();
    QCoreApplication::quit();
}

void MainWindow::menuAbout_Click() {
    m_boxes->show(QStringLiteral("Talvira") + kCrLf + kCrLf +
                      QStringLiteral("Copyright © 2026 the Talvira developers"),
                  QStringLiteral("Талвира хакида"), MessageBoxes::Icon::Information);
}

} // namespace talvira
