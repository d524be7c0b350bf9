// The window's controls, its menus and its place on the screen.

#include "app/MainWindow.h"

#include "platform/widgets/FittingCheckStyle.h"
#include "platform/widgets/FocusRingStyle.h"
#include "platform/widgets/TextBox.h"
#include "platform/widgets/UpDown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <type_traits>
#include <utility>
#include <variant>

namespace talvira {

namespace {

// Places are given in twips; 15 of them make a pixel at 96 dpi (Qt scales beyond that).
int px(int twips) {
    return qRound(twips / 15.0);
}

struct Twips {
    int x, y, width, height;
    QRect pixels() const { return QRect(px(x), px(y), px(width), px(height)); }
};

// The member a control lands in; its class is the control's kind.
using ControlSlot = std::variant<QLabel**, QCheckBox**, QPushButton**, QComboBox**, QSlider**,
                                 TextBox**, QLineEdit**, QGroupBox**, UpDown**>;

struct ControlRow {
    ControlSlot control;
    // The window's own name for it: the object name that tests, the object tree and assistive
    // tools find it by.
    const char* name;
    // What it shows from the start (UTF-8): a caption, a frame's title, a box's text.
    const char* caption;
    Twips place;
    // Placed inside the options frame rather than in the client area.
    bool inOptionsFrame = false;
};

QFont boldFont(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(8.25);
    f.setWeight(QFont::Bold);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    return f;
}

// What every control of a kind gets. A label without a caption is the character's picture.
void setUp(QLabel* label, const QString& caption, const QFont& bold) {
    if (!caption.isEmpty()) {
        label->setText(caption);
        label->setFont(bold);
    }
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
}
void setUp(QCheckBox* box, const QString& caption, const QFont&) {
    box->setText(caption);
}
void setUp(QPushButton* button, const QString& caption, const QFont&) {
    button->setText(caption);
    button->setAutoDefault(false);
}
void setUp(QComboBox* list, const QString&, const QFont&) {
    list->setEditable(false);
}
void setUp(QSlider* slider, const QString&, const QFont&) {
    slider->setOrientation(Qt::Horizontal);
    slider->setTickPosition(QSlider::NoTicks);
}
void setUp(TextBox* box, const QString& text, const QFont&) {
    if (!text.isEmpty())
        box->setPlainText(text);
}
void setUp(QLineEdit* box, const QString& text, const QFont&) {
    box->setText(text);
}
void setUp(QGroupBox* frame, const QString& title, const QFont&) {
    frame->setTitle(title);
    frame->setFocusPolicy(Qt::NoFocus);
}
void setUp(UpDown*, const QString&, const QFont&) {}

void createControl(const ControlRow& row, QWidget* parent, const QFont& bold) {
    std::visit(
        [&](auto** slot) {
            using Control = std::remove_pointer_t<std::remove_reference_t<decltype(*slot)>>;
            auto* control = new Control(parent);
            control->setObjectName(QString::fromLatin1(row.name));
            control->setGeometry(row.place.pixels());
            setUp(control, QString::fromUtf8(row.caption), bold);
            *slot = control;
        },
        row.control);
}

} // namespace

void MainWindow::createControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    const QFont bold = boldFont(font());

    // In the order of creation, which is also the order of drawing: the flag boxes placed
    // over the options frame come after it, so the six boxes read as one group.
    const ControlRow rows[] = {
        {&mouthPicture, "VisemePicture", "", {120, 60, 1700, 2175}},
        {&showEventsCheckBox, "chkShowEvents", "жараён", {4560, 4200, 1335, 195}},
        {&stopButton, "StopBtn", "Тухта", {6720, 500, 1245, 350}},
        {&optionsFrame, "Frame1", "Талвира параметрлари", {4320, 2400, 3615, 1575}},
        {&isXmlCheckBox, "chkSpFlagIsXML", "XML", {240, 360, 855, 255}, true},
        {&speakPunctuationCheckBox,
         "chkSpFlagNLPSpeakPunc",
         "Тиниш белгилари",
         {6120, 3480, 1695, 255}},
        {&purgeCheckBox, "chkSpFlagPurgeBeforeSpeak", "Мияни тозалаш", {6120, 3120, 1695, 255}},
        {&asyncCheckBox, "chkSpFlagAync", "Сузни белгилаш", {6120, 2760, 1575, 255}},
        {&isFileNameCheckBox, "chkSpFlagIsFilename", "Файл номи", {4560, 3480, 1215, 255}},
        {&persistXmlCheckBox, "chkSpFlagPersistXML", "XML коида", {4560, 3120, 1215, 255}},
        {&audioOutputList, "AudioOutputCB", "", {1080, 4125, 3060, 315}},
        {&mainTextBox,
         "MainTxtBox",
         "Aytilishi kerak bo'lgan so'zni kiriting\r\n",
         {1920, 60, 4575, 2175}},
        {&resetButton, "ResetBtn", "Резет", {6720, 1820, 1245, 350}},
        {&logBox, "DebugTxtBox", "", {120, 4600, 7815, 1920}},
        {&skipButton, "SkipBtn", "ташла", {6720, 1380, 615, 350}},
        {&skipCountSpinner, "UpDown1", "", {7725, 1380, 240, 350}},
        {&skipCountBox, "SkipTxtBox", "0", {7320, 1380, 400, 350}},
        {&formatList, "FormatCB", "", {1080, 3705, 3060, 315}},
        {&rateSlider, "RateSldr", "", {1080, 2895, 3060, 315}},
        {&voiceList, "VoiceCB", "", {1080, 2475, 3060, 315}},
        {&pauseButton, "PauseBtn", "Дам ол", {6720, 960, 1245, 350}},
        {&speakButton, "SpeakBtn", "Гапир", {6720, 60, 1245, 350}},
        {&volumeSlider, "VolumeSldr", "", {1080, 3300, 3060, 315}},
        {&audioOutputLabel, "Label1", "Аудио ускуна", {120, 4095, 615, 600}},
        {&formatLabel, "Label5", "Формат", {120, 3735, 735, 255}},
        {&volumeLabel, "Label4", "Баландлик", {120, 3360, 975, 255}},
        {&rateLabel, "Label3", "Тезлик", {120, 2925, 735, 255}},
        {&voiceLabel, "Label2", "Товуш", {120, 2520, 735, 255}},
    };
    for (const ControlRow& row : rows)
        createControl(row, row.inOptionsFrame ? static_cast<QWidget*>(optionsFrame) : client, bold);

    finishControls(bold);
    setUpSliders();
    setUpTextBoxes();
    nameControls();
    chainFocus();
}

void MainWindow::finishControls(const QFont& bold) {
    // 13 pixels are lower than most styles' check square: it is fitted in, so that the box
    // keeps its place and size and still shows a whole square. Owned by the window, the style
    // goes after the box.
    showEventsCheckBox->setStyle(new FittingCheckStyle(this));
    speakButton->setFont(bold);
    stopButton->setFont(bold);
    stopButton->setEnabled(false);
    pauseButton->setEnabled(false);
    audioOutputLabel->setWordWrap(true);
    skipCountSpinner->setBuddy(skipCountBox);
}

void MainWindow::setUpSliders() {
    struct Range {
        QSlider* slider;
        int min, max, smallChange, largeChange, value;
        const char* tip;
        // What a screen reader reads for the tip, in the window's language (UTF-8).
        const char* description;
    };
    const Range ranges[] = {{rateSlider, -10, 10, 1, 1, 0, "Changes voice playback rate",
                             "Товуш тезлигини узгартиради"},
                            {volumeSlider, 0, 100, 1, 5, 100, "Changes voice playback volume",
                             "Товуш баландлигини узгартиради"}};
    // Owned by the window, the style goes after the sliders.
    auto* focusRing = new FocusRingStyle(this);
    for (const Range& r : ranges) {
        r.slider->setStyle(focusRing);
        r.slider->setRange(r.min, r.max);
        r.slider->setSingleStep(r.smallChange);
        r.slider->setPageStep(r.largeChange);
        r.slider->setValue(r.value);
        r.slider->setToolTip(QString::fromLatin1(r.tip));
        r.slider->setAccessibleDescription(QString::fromUtf8(r.description));
    }
}

void MainWindow::setUpTextBoxes() {
    mainTextBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mainTextBox->setTabChangesFocus(true);
    {
        // The spoken word's selection stays visible while a button has the focus.
        QPalette p = mainTextBox->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight,
                   p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   p.color(QPalette::Active, QPalette::HighlightedText));
        mainTextBox->setPalette(p);
    }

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
}

void MainWindow::nameControls() {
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
}

void MainWindow::chainFocus() {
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

} // namespace talvira
