#include "app/MainWindow.h"

#include "files/OpenTextFile.h"
#include "files/SaveToWave.h"
#include "files/SpeakWaveFile.h"
#include "monitor/ActivityLog.h"
#include "monitor/Character.h"
#include "monitor/VoiceEventHandlers.h"
#include "platform/speech/SpVoice.h"
#include "platform/speech/SpeechError.h"
#include "platform/widgets/AccessibleControls.h"
#include "platform/widgets/CommonDialog.h"
#include "platform/widgets/ControlClicks.h"
#include "platform/widgets/FittingCheckStyle.h"
#include "platform/widgets/TextBox.h"
#include "platform/widgets/UpDown.h"
#include "playback/PlaybackControl.h"
#include "playback/SpeakFlags.h"
#include "playback/VoiceSettings.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QToolButton>
#include <QtDebug>

#include <exception>

namespace talvira {

// Everything that works on the voice, created by start-up once the voice exists and released
// with it. Members are built in this order and torn down in reverse.
struct MainWindowParts {
    MainWindowParts(SpVoice& voice, MessageBoxes& boxes, FileDialogAsker& asker,
                    const SpeakFlags::Boxes& flagBoxes,
                    const VoiceSettings::Controls& settingsControls,
                    const PlaybackControl::Controls& playbackControls, QLabel* mouthPicture,
                    QPlainTextEdit* mainTextBox, QPlainTextEdit* logBox,
                    QCheckBox* showEventsCheckBox, VoiceEventHandlers::Hooks hooks)
        : log(logBox, showEventsCheckBox),
          character(mouthPicture, mainTextBox, flagBoxes.isFileNameCheckBox, log, boxes),
          flags(flagBoxes), settings(voice, settingsControls, log),
          playback(voice, playbackControls, flags, settings, log, character), fileDialog(asker),
          openText(fileDialog, mainTextBox, log),
          saveToWave(fileDialog, voice, mainTextBox, settingsControls.formatList, flags, settings,
                     log, boxes),
          speakWave(fileDialog, mainTextBox, flagBoxes.isFileNameCheckBox, playback, log),
          events(log, character, mainTextBox, settingsControls.voiceList, std::move(hooks)) {}

    ActivityLog log;
    Character character;
    SpeakFlags flags;
    VoiceSettings settings;
    PlaybackControl playback;
    CommonDialog fileDialog;
    OpenTextFile openText;
    SaveToWave saveToWave;
    SpeakWaveFile speakWave;
    VoiceEventHandlers events;
};

namespace {

const QString kCaption = QStringLiteral("Талвира");
const QString kCrLf = QStringLiteral("\r\n");
const QString kNoAudioOutput = QStringLiteral("No audio ouput object available");
constexpr QRgb kMaskColor = 0xFF00FF;

// Layout is given in twips; 15 of them make a pixel at 96 dpi (Qt scales beyond that).
int px(int twips) {
    return qRound(twips / 15.0);
}
QRect twipsRect(int x, int y, int width, int height) {
    return QRect(px(x), px(y), px(width), px(height));
}

template <typename T> T* make(QWidget* parent, const char* name, QRect geometry) {
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

QFont boldFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(8.25);
    f.setWeight(QFont::Bold);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    return f;
}

} // namespace

MainWindow::MainWindow(Seams seams) : QMainWindow(nullptr) {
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
    setWindowIcon(QIcon(QStringLiteral(":/icons/talvira.png")));
    // A dialog-like frame: a caption with the system menu and the close box, nothing to
    // minimize or maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The layout's places and sizes were made for a narrow 8-point dialog font; a desktop's
    // usual sans-serif is wider, so its semi-condensed face keeps the captions inside them.
    QFont windowFont = font();
    windowFont.setPointSizeF(8.25);
    windowFont.setStretch(QFont::SemiCondensed);
    setFont(windowFont);

    // Before any control exists, so each gets these interfaces from the start.
    installAccessibleControls();
    createControls();
    createMenus();
    placeWindow();
}

MainWindow::~MainWindow() {
    releaseVoice();
}

void MainWindow::createControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    const QFont bold = boldFont(font());

    auto checkBox = [&](QWidget* parent, const char* name, const QString& text, QRect geometry) {
        auto* box = make<QCheckBox>(parent, name, geometry);
        box->setText(text);
        return box;
    };
    auto button = [&](const char* name, const QString& text, QRect geometry) {
        auto* b = make<QPushButton>(client, name, geometry);
        b->setText(text);
        b->setAutoDefault(false);
        return b;
    };
    auto list = [&](const char* name, QRect geometry) {
        auto* l = make<QComboBox>(client, name, geometry);
        l->setEditable(false);
        return l;
    };
    auto slider = [&](const char* name, QRect geometry, int min, int max, int small, int large,
                      int value, const QString& tip) {
        auto* s = make<QSlider>(client, name, geometry);
        s->setOrientation(Qt::Horizontal);
        s->setTickPosition(QSlider::NoTicks);
        s->setRange(min, max);
        s->setSingleStep(small);
        s->setPageStep(large);
        s->setValue(value);
        s->setToolTip(tip);
        return s;
    };
    auto label = [&](const char* name, const QString& text, QRect geometry) {
        auto* l = make<QLabel>(client, name, geometry);
        l->setText(text);
        l->setFont(bold);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setFocusPolicy(Qt::NoFocus);
        return l;
    };

    mouthPicture = make<QLabel>(client, "VisemePicture", twipsRect(120, 60, 1700, 2175));
    mouthPicture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mouthPicture->setFocusPolicy(Qt::NoFocus);
    showEventsCheckBox = checkBox(client, "chkShowEvents", QStringLiteral("жараён"),
                                  twipsRect(4560, 4200, 1335, 195));
    // 13 pixels are lower than most styles' check square: it is fitted in, so that the box
    // keeps its place and size and still shows a whole square. Owned by the window, the style
    // goes after the box.
    showEventsCheckBox->setStyle(new FittingCheckStyle(this));
    stopButton = button("StopBtn", QStringLiteral("Тухта"), twipsRect(6720, 500, 1245, 350));
    stopButton->setFont(bold);
    stopButton->setEnabled(false);
    speakPunctuationCheckBox =
        checkBox(client, "chkSpFlagNLPSpeakPunc", QStringLiteral("Тиниш белгилари"),
                 twipsRect(6120, 3480, 1695, 255));
    purgeCheckBox = checkBox(client, "chkSpFlagPurgeBeforeSpeak", QStringLiteral("Мияни тозалаш"),
                             twipsRect(6120, 3120, 1695, 255));
    asyncCheckBox = checkBox(client, "chkSpFlagAync", QStringLiteral("Сузни белгилаш"),
                             twipsRect(6120, 2760, 1575, 255));
    isFileNameCheckBox = checkBox(client, "chkSpFlagIsFilename", QStringLiteral("Файл номи"),
                                  twipsRect(4560, 3480, 1215, 255));
    persistXmlCheckBox = checkBox(client, "chkSpFlagPersistXML", QStringLiteral("XML коида"),
                                  twipsRect(4560, 3120, 1215, 255));
    optionsFrame = make<QGroupBox>(client, "Frame1", twipsRect(4320, 2400, 3615, 1575));
    optionsFrame->setTitle(QStringLiteral("Талвира параметрлари"));
    optionsFrame->setFocusPolicy(Qt::NoFocus);
    isXmlCheckBox = checkBox(optionsFrame, "chkSpFlagIsXML", QStringLiteral("XML"),
                             twipsRect(240, 360, 855, 255));
    // The five boxes created before the frame lie inside its rectangle; drawn above it, the
    // six read as one group.
    for (QCheckBox* box : {speakPunctuationCheckBox, purgeCheckBox, asyncCheckBox,
                           isFileNameCheckBox, persistXmlCheckBox})
        box->raise();
    audioOutputList = list("AudioOutputCB", twipsRect(1080, 4125, 3060, 315));

    mainTextBox = make<TextBox>(client, "MainTxtBox", twipsRect(1920, 60, 4575, 2175));
    mainTextBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mainTextBox->setTabChangesFocus(true);
    mainTextBox->setPlainText(QStringLiteral("Aytilishi kerak bo'lgan so'zni kiriting") + kCrLf);
    {
        // The spoken word's selection stays visible while a button has the focus.
        QPalette p = mainTextBox->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight,
                   p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   p.color(QPalette::Active, QPalette::HighlightedText));
        mainTextBox->setPalette(p);
    }
    resetButton = button("ResetBtn", QStringLiteral("Резет"), twipsRect(6720, 1820, 1245, 350));

    logBox = make<TextBox>(client, "DebugTxtBox", twipsRect(120, 4600, 7815, 1920));
    logBox->setReadOnly(true);
    logBox->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    logBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    logBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logBox->setTabChangesFocus(true);
    {
        // The log's background is the grey of a scroll bar's track.
        QPalette p = logBox->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setColor(group, QPalette::Base, p.color(group, QPalette::Midlight));
        logBox->setPalette(p);
    }
    skipButton = button("SkipBtn", QStringLiteral("ташла"), twipsRect(6720, 1380, 615, 350));
    skipCountSpinner = make<UpDown>(client, "UpDown1", twipsRect(7725, 1380, 240, 350));
    skipCountBox = make<QLineEdit>(client, "SkipTxtBox", twipsRect(7320, 1380, 400, 350));
    skipCountBox->setText(QStringLiteral("0"));
    skipCountSpinner->setBuddy(skipCountBox);
    formatList = list("FormatCB", twipsRect(1080, 3705, 3060, 315));
    rateSlider = slider("RateSldr", twipsRect(1080, 2895, 3060, 315), -10, 10, 1, 1, 0,
                        QStringLiteral("Changes voice playback rate"));
    voiceList = list("VoiceCB", twipsRect(1080, 2475, 3060, 315));
    pauseButton = button("PauseBtn", QStringLiteral("Дам ол"), twipsRect(6720, 960, 1245, 350));
    pauseButton->setEnabled(false);
    speakButton = button("SpeakBtn", QStringLiteral("Гапир"), twipsRect(6720, 60, 1245, 350));
    speakButton->setFont(bold);
    volumeSlider = slider("VolumeSldr", twipsRect(1080, 3300, 3060, 315), 0, 100, 1, 5, 100,
                          QStringLiteral("Changes voice playback volume"));
    audioOutputLabel =
        label("Label1", QStringLiteral("Аудио ускуна"), twipsRect(120, 4095, 615, 600));
    audioOutputLabel->setWordWrap(true);
    formatLabel = label("Label5", QStringLiteral("Формат"), twipsRect(120, 3735, 735, 255));
    volumeLabel = label("Label4", QStringLiteral("Баландлик"), twipsRect(120, 3360, 975, 255));
    rateLabel = label("Label3", QStringLiteral("Тезлик"), twipsRect(120, 2925, 735, 255));
    voiceLabel = label("Label2", QStringLiteral("Товуш"), twipsRect(120, 2520, 735, 255));

    // Each label names the control after it, for screen readers too.
    const std::pair<QLabel*, QWidget*> buddies[] = {{voiceLabel, voiceList},
                                                    {rateLabel, rateSlider},
                                                    {volumeLabel, volumeSlider},
                                                    {formatLabel, formatList},
                                                    {audioOutputLabel, audioOutputList}};
    for (const auto& [l, control] : buddies) {
        l->setBuddy(control);
        control->setAccessibleName(l->text().remove(QLatin1Char('&')));
    }
    // The controls without a caption of their own are named, in the window's language, after
    // what they hold or the command they serve.
    const QString skipCount = QStringLiteral("Ташланадиган гаплар сони");
    const std::pair<QWidget*, QString> names[] = {
        {mainTextBox, QStringLiteral("Айтиладиган матн")},
        {logBox, QStringLiteral("Жараён журнали")},
        {skipCountBox, skipCount},
        {skipCountSpinner, skipCount},
        {skipCountSpinner->upButton(), QStringLiteral("Ошириш")},
        {skipCountSpinner->downButton(), QStringLiteral("Камайтириш")},
        {mouthPicture, QStringLiteral("Микрофон")}};
    for (const auto& [control, name] : names)
        control->setAccessibleName(name);

    // Labels, the frame and the picture take no focus, so the chain lists only these.
    QWidget* const tabOrder[] = {mainTextBox,
                                 speakButton,
                                 stopButton,
                                 pauseButton,
                                 skipButton,
                                 skipCountBox,
                                 skipCountSpinner,
                                 resetButton,
                                 voiceList,
                                 rateSlider,
                                 volumeSlider,
                                 formatList,
                                 audioOutputList,
                                 isXmlCheckBox,
                                 asyncCheckBox,
                                 persistXmlCheckBox,
                                 purgeCheckBox,
                                 isFileNameCheckBox,
                                 speakPunctuationCheckBox,
                                 showEventsCheckBox,
                                 logBox};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    mainTextBox->setFocus();
}

void MainWindow::createMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));
    fileMenu = bar->addMenu(QStringLiteral("&Файл"));
    fileMenu->setObjectName(QStringLiteral("menuFile"));
    auto item = [&](QMenu* menu, const char* name, const QString& text, QKeySequence keys) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        return a;
    };
    openTextAction = item(fileMenu, "menuFileOpenText", QStringLiteral("Текстли файлни &очиш"),
                          QKeySequence(Qt::CTRL | Qt::Key_O));
    speakWaveAction =
        item(fileMenu, "menuFileSpeakWave", QStringLiteral("Товушли файлни &гапиртириш"),
             QKeySequence(Qt::CTRL | Qt::Key_W));
    saveToWaveAction =
        item(fileMenu, "menuFileSaveToWave", QStringLiteral("Товушли файл куринишида &саклаш"),
             QKeySequence(Qt::CTRL | Qt::Key_S));
    fileMenuSeparator = fileMenu->addSeparator();
    fileMenuSeparator->setObjectName(QStringLiteral("menuSep"));
    exitAction = item(fileMenu, "menuFileExit", QStringLiteral("&Чикиш"),
                      QKeySequence(Qt::CTRL | Qt::Key_Q));
    helpMenu = bar->addMenu(QStringLiteral("&Ёрдам"));
    helpMenu->setObjectName(QStringLiteral("menuHelp"));
    aboutAction = item(helpMenu, "menuAbout", QStringLiteral("&Дастур хакида"), QKeySequence());

    // Exit and About work whether or not start-up has run; the other items are wired with
    // the parts.
    connect(exitAction, &QAction::triggered, this, [this] {
        runGuarded(QStringLiteral("Exit error: "), [this] { menuFileExit_Click(); });
    });
    connect(aboutAction, &QAction::triggered, this,
            [this] { runGuarded(QStringLiteral("About error: "), [this] { menuAbout_Click(); }); });
}

void MainWindow::placeWindow() {
    const int menuHeight = menuBar()->sizeHint().height();
    setFixedSize(kClientWidth, kClientHeight + menuHeight);
    // The client area's top-left, below the menu bar, sits at its fixed place on the screen.
    setGeometry(kClientLeft, kClientTop - menuHeight, kClientWidth, kClientHeight + menuHeight);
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

        ControlClicks::setListText(formatList, QString::fromLatin1(VoiceSettings::kDefaultFormat));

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

void MainWindow::wire() {
    // Widgets are connected once; the handlers run only while the parts live.
    if (m_wired)
        return;
    m_wired = true;
    auto parts = [this]() -> MainWindowParts& {
        if (!m_parts)
            throw std::logic_error("The window has no voice");
        return *m_parts;
    };

    // Click handlers of the lists and check boxes, run nested when code sets them and from
    // the user's picks below.
    const std::pair<QWidget*, void (VoiceSettings::*)()> lists[] = {
        {voiceList, &VoiceSettings::VoiceCB_Click},
        {audioOutputList, &VoiceSettings::AudioOutputCB_Click},
        {formatList, &VoiceSettings::FormatCB_Click}};
    for (const auto& [control, handler] : lists)
        ControlClicks::setHandler(control, [parts, h = handler] { (parts().settings.*h)(); });
    const std::pair<QCheckBox*, void (SpeakFlags::*)()> boxes[] = {
        {asyncCheckBox, &SpeakFlags::chkSpFlagAync_Click},
        {purgeCheckBox, &SpeakFlags::chkSpFlagPurgeBeforeSpeak_Click},
        {isFileNameCheckBox, &SpeakFlags::chkSpFlagIsFilename_Click},
        {isXmlCheckBox, &SpeakFlags::chkSpFlagIsXML_Click},
        {persistXmlCheckBox, &SpeakFlags::chkSpFlagPersistXML_Click},
        {speakPunctuationCheckBox, &SpeakFlags::chkSpFlagNLPSpeakPunc_Click}};
    for (const auto& [box, handler] : boxes)
        ControlClicks::setHandler(box, [parts, h = handler] { (parts().flags.*h)(); });

    const std::pair<QComboBox*, QString> listLabels[] = {
        {voiceList, QStringLiteral("Voice error: ")},
        {audioOutputList, QStringLiteral("Audio output error: ")},
        {formatList, QStringLiteral("Format error: ")}};
    for (const auto& [list, label] : listLabels) {
        connect(list, &QComboBox::activated, this, [this, list = list, label = label](int) {
            runGuarded(label, [list] { ControlClicks::click(list); });
        });
    }
    for (const auto& entry : boxes) {
        QCheckBox* box = entry.first;
        // Toggled, not clicked: an assistive tool's Toggle action changes the box without a
        // click. Code sets the boxes with signals blocked and runs the handler itself.
        connect(box, &QCheckBox::toggled, this, [this, box] {
            runGuarded(QStringLiteral("Flag error: "), [box] { ControlClicks::click(box); });
        });
    }
    connectSlider(rateSlider, QStringLiteral("Rate error: "), &MainWindow::RateSldr_Scroll);
    connectSlider(volumeSlider, QStringLiteral("Volume error: "), &MainWindow::VolumeSldr_Scroll);

    const std::tuple<QPushButton*, QString, void (PlaybackControl::*)()> buttons[] = {
        {speakButton, QStringLiteral("Speak error: "), &PlaybackControl::SpeakBtn_Click},
        {stopButton, QStringLiteral("Stop error: "), &PlaybackControl::StopBtn_Click},
        {pauseButton, QStringLiteral("Pause error: "), &PlaybackControl::PauseBtn_Click},
        {skipButton, QStringLiteral("Skip error: "), &PlaybackControl::SkipBtn_Click},
        {resetButton, QStringLiteral("Reset error: "), &PlaybackControl::ResetBtn_Click}};
    for (const auto& [button, label, handler] : buttons) {
        connect(button, &QPushButton::clicked, this, [this, parts, label = label, h = handler] {
            runGuarded(label, [&] { (parts().playback.*h)(); });
        });
    }

    connect(openTextAction, &QAction::triggered, this, [this, parts] {
        runGuarded(QStringLiteral("Open text error: "),
                   [&] { parts().openText.menuFileOpenText_Click(); });
    });
    connect(speakWaveAction, &QAction::triggered, this, [this, parts] {
        runGuarded(QStringLiteral("Speak wave error: "),
                   [&] { parts().speakWave.menuFileSpeakWave_Click(); });
    });
    connect(saveToWaveAction, &QAction::triggered, this, [this, parts] {
        runGuarded(QStringLiteral("Save to wave error: "),
                   [&] { parts().saveToWave.menuFileSaveToWave_Click(); });
    });

    // The voice's events; the connections end with the voice.
    SpVoice* v = m_voice.get();
    const QString eventError = QStringLiteral("Event error: ");
    auto events = [parts]() -> VoiceEventHandlers& { return parts().events; };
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
    connect(v, &SpVoice::batchStarted, this, [parts](int) { parts().character.holdUpdates(); });
    connect(v, &SpVoice::batchFinished, this, [parts] { parts().character.releaseUpdates(); });
    connect(v, &SpVoice::failed, this, [this, parts](const QString& description) {
        runGuarded(QStringLiteral("Speak Error: "), [&] {
            if (!parts().saveToWave.isSpeakingIntoFile())
                parts().log.AppendLogLine(QStringLiteral("Speak Error: "), description);
        });
    });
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
