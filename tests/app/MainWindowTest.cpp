/*
 * Drives the main window through its own controls and checks what start-up leaves, what speaking
 * changes and how the window ends. In the fixture, start() builds a MainWindow over recording
 * boxes and a file asker that cancels, then runs Form_Load; tests find controls by object name and
 * compare them with tables or with the voice object. Speaking begins with a click on SpeakBtn, and
 * a disabled StopBtn marks its end. Tests of shortcuts and focus call showActive() after start().
 * The worker process behind the voice is watched from outside, to see that it ends with the window
 * and that its death is noticed.
 */
#include "app/MainWindow.h"

#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "RecordingBoxes.h"
#include "ScriptedAsker.h"
#include "TempDir.h"
#include "WavFiles.h"
#include "WorkerProcesses.h"
#include "platform/speech/voice/SpVoice.h"
#include "platform/widgets/CommonDialog.h"
#include "platform/widgets/MessageBoxes.h"
#include "platform/widgets/UpDown.h"
#include "resources.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <set>
#include <vector>

namespace talvira {
namespace {

using test::RecordingBoxes;

// Cancels each dialog and notes its title, so the number of titles tells how often a command got
// as far as asking, while nothing is opened or saved.
class RecordingAsker : public FileDialogAsker {
public:
    std::optional<FileDialogAnswer> ask(const FileDialogRequest& request) override {
        asked.push_back(request.title);
        return std::nullopt; // the user cancels
    }
    std::vector<QString> asked;
};

using test::runningWorkers;

// The window is built by start() and not by SetUp, so a test can first take away the sound server
// or change the environment that start-up meets.
class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { talviraInitResources(); }
    void SetUp() override { test::PulseServer::ensure(); }

    // A child that is missing or of another type is reported by name but does not end the test,
    // and null is returned. A caller unsure of the name has to assert on the result, as the layout
    // test does.
    template <typename T = QWidget> T* child(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QAction* action(const char* name) { return child<QAction>(name); }

    // On failure the window stays in place, so a test can still look at what start-up left of it.
    // The last message box is printed because it carries the reason.
    bool start() {
        window = std::make_unique<MainWindow>(MainWindow::Seams{&boxes, &asker});
        const bool started = window->Form_Load();
        if (!started && !boxes.shown.empty())
            std::cerr << "start-up failed: " << boxes.shown.back().text.toStdString() << "\n";
        return started;
    }
    // Key clicks reach the menu shortcuts only in an active window. The assertion returns from
    // this helper alone, so a caller carries on after a failure that has been recorded.
    void showActive() {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Both are declared before the window, which is given their addresses, so they are destroyed
    // after it.
    RecordingBoxes boxes;
    RecordingAsker asker;
    std::unique_ptr<MainWindow> window;
};

// Gives whatever the kind of control shows as its text. A slider matches none of the casts and
// yields an empty string, which is what its row in the table holds.
QString textOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* t = qobject_cast<QPlainTextEdit*>(w))
        return t->toPlainText();
    return {};
}

// The window as start-up leaves it, control by control, in the order of creation.
struct LayoutRow {
    const char* name;
    const char* kind;
    const char* text; // nullptr: filled by start-up, checked elsewhere
    QRect geometry;   // relative to the client area, or to optionsFrame for the box inside it
    bool enabled;
    int tab; // -1: takes no focus
};
// The rows keep the order of creation, which the layout test checks, so a new control belongs at
// its place in that order and not at the end. Of the tab numbers only their order counts: gaps
// such as 8 and 10 are allowed, but two controls must not share one.
const LayoutRow kLayout[] = {
    {"VisemePicture", "QLabel", "", {8, 4, 113, 145}, true, -1},
    {"chkShowEvents", "QCheckBox", "жараён", {304, 280, 89, 13}, true, 25},
    {"StopBtn", "QPushButton", "Тухта", {448, 33, 83, 23}, false, 2},
    {"chkSpFlagNLPSpeakPunc", "QCheckBox", "Тиниш белгилари", {408, 232, 113, 17}, true, 24},
    {"chkSpFlagPurgeBeforeSpeak", "QCheckBox", "Мияни тозалаш", {408, 208, 113, 17}, true, 22},
    {"chkSpFlagAync", "QCheckBox", "Сузни белгилаш", {408, 184, 105, 17}, true, 20},
    {"chkSpFlagIsFilename", "QCheckBox", "Файл номи", {304, 232, 81, 17}, true, 23},
    {"chkSpFlagPersistXML", "QCheckBox", "XML коида", {304, 208, 81, 17}, true, 21},
    {"Frame1", "QGroupBox", "Талвира параметрлари", {288, 160, 241, 105}, true, -1},
    {"chkSpFlagIsXML", "QCheckBox", "XML", {16, 24, 57, 17}, true, 19},
    {"AudioOutputCB", "QComboBox", nullptr, {72, 275, 204, 21}, true, 17},
    {"MainTxtBox",
     "talvira::TextBox",
     "Aytilishi kerak bo'lgan so'zni kiriting\n",
     {128, 4, 305, 145},
     true,
     0},
    {"ResetBtn", "QPushButton", "Резет", {448, 121, 83, 23}, true, 7},
    {"DebugTxtBox", "talvira::TextBox", "", {8, 307, 521, 128}, true, 26},
    {"SkipBtn", "QPushButton", "ташла", {448, 92, 41, 23}, false, 4},
    {"UpDown1", "talvira::UpDown", "", {515, 92, 16, 23}, true, 6},
    {"SkipTxtBox", "QLineEdit", "0", {488, 92, 27, 23}, true, 5},
    {"FormatCB", "QComboBox", nullptr, {72, 247, 204, 21}, true, 15},
    {"RateSldr", "QSlider", "", {72, 193, 204, 21}, true, 11},
    {"VoiceCB", "QComboBox", nullptr, {72, 165, 204, 21}, true, 9},
    {"PauseBtn", "QPushButton", "Дам ол", {448, 64, 83, 23}, false, 3},
    {"SpeakBtn", "QPushButton", "Гапир", {448, 4, 83, 23}, true, 1},
    {"VolumeSldr", "QSlider", "", {72, 220, 204, 21}, true, 13},
    {"Label1", "QLabel", "Аудио ускуна", {8, 273, 41, 40}, true, -1},
    {"Label5", "QLabel", "Формат", {8, 249, 49, 17}, true, -1},
    {"Label4", "QLabel", "Баландлик", {8, 224, 65, 17}, true, -1},
    {"Label3", "QLabel", "Тезлик", {8, 195, 49, 17}, true, -1},
    {"Label2", "QLabel", "Товуш", {8, 168, 49, 17}, true, -1},
};
// The layout test reads this both ways: these controls must be bold at 8.25 points, and a control
// not named here must not be bold.
const std::set<std::string> kBold = {"SpeakBtn", "StopBtn", "Label1", "Label2",
                                     "Label3",   "Label4",  "Label5"};

TEST_F(MainWindowTest, LaysOutEveryControlAsTheTableSaysAfterStartUp) {
    ASSERT_TRUE(start());
    QWidget* client = window->centralWidget();
    QWidget* frame = child("Frame1");
    // Pairs the tab number with its control, so that sorting the pairs gives the expected focus
    // order.
    std::vector<std::pair<int, QWidget*>> focusable;
    QWidget* previousSibling = nullptr;
    for (const LayoutRow& row : kLayout) {
        SCOPED_TRACE(row.name);
        QWidget* w = child(row.name);
        ASSERT_NE(w, nullptr);
        // Compares the class itself and not a base: a plain QPlainTextEdit would fail where the
        // table says talvira::TextBox.
        EXPECT_STREQ(w->metaObject()->className(), row.kind);
        if (row.text) {
            EXPECT_EQ(textOf(w), QString::fromUtf8(row.text));
        }
        EXPECT_EQ(w->geometry(), row.geometry);
        EXPECT_EQ(w->isEnabled(), row.enabled);
        // One box is a child of the frame, and its geometry counts from the frame's corner; the
        // other controls lie directly on the client area.
        EXPECT_EQ(w->parentWidget(), std::string(row.name) == "chkSpFlagIsXML" ? frame : client);
        if (row.tab < 0) {
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
        } else {
            focusable.emplace_back(row.tab, w);
        }
        EXPECT_EQ(w->font().bold(), kBold.count(row.name) == 1);
        if (kBold.count(row.name)) {
            EXPECT_EQ(w->font().weight(), QFont::Bold);
            EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 8.25);
        }
        // Created in the table's order (so later ones lie above earlier ones), except the five
        // flag boxes raised above the frame.
        if (w->parentWidget() == client && previousSibling) {
            EXPECT_GT(client->children().indexOf(w), client->children().indexOf(previousSibling))
                << "created after " << previousSibling->objectName().toStdString();
        }
        // A raised flag box has moved to the end of the list of children, so it cannot serve as
        // the mark for the next row. Frame1, for instance, is compared with StopBtn, although five
        // flag boxes stand between them in the table.
        if (w->parentWidget() == client && std::string(row.name).rfind("chkSpFlag", 0) != 0)
            previousSibling = w;
    }
    // The list of children is also the stacking order. The frame spans x 288 to 528 and y 160 to
    // 264, all five boxes lie within that area, and the frame is created after them, so without
    // raising it would lie over them.
    for (const char* raised : {"chkSpFlagNLPSpeakPunc", "chkSpFlagPurgeBeforeSpeak",
                               "chkSpFlagAync", "chkSpFlagIsFilename", "chkSpFlagPersistXML"})
        EXPECT_GT(client->children().indexOf(child(raised)), client->children().indexOf(frame))
            << raised;

    // The focus chain visits the focusable controls in tab order.
    std::sort(focusable.begin(), focusable.end());
    std::vector<QString> expected, actual;
    for (const auto& entry : focusable)
        expected.push_back(entry.second->objectName());
    QWidget* w = child("MainTxtBox");
    // The focus chain is a ring, so the walk starts at the control with tab number 0 and ends on
    // coming back to it. Widgets that are not in the table are passed over.
    do {
        const bool inTable = std::any_of(focusable.begin(), focusable.end(),
                                         [w](const auto& entry) { return entry.second == w; });
        // A control that is in the table but refuses the Tab key is left out here, and the
        // comparison below then fails.
        if (inTable && (w->focusPolicy() & Qt::TabFocus))
            actual.push_back(w->objectName());
        w = w->nextInFocusChain();
    } while (w != child("MainTxtBox") && actual.size() < 100);
    EXPECT_EQ(actual, expected);
}

struct SliderRow {
    const char* name;
    int min, max, single, page;
    const char* tip;
};
// One Page Down takes the page step off the value; the volume's 5 is counted on again in the test
// of slider moves.
const SliderRow kSliders[] = {{"RateSldr", -10, 10, 1, 1, "Changes voice playback rate"},
                              {"VolumeSldr", 0, 100, 1, 5, "Changes voice playback volume"}};

struct MenuRow {
    const char* name;
    const char* text;
    QKeySequence keys;
};
// The rows are in menu order and the test compares them by index, the separator included.
const MenuRow kFileMenu[] = {
    {"menuFileOpenText", "Текстли файлни &очиш", QKeySequence(Qt::CTRL | Qt::Key_O)},
    {"menuFileSpeakWave", "Товушли файлни &гапиртириш", QKeySequence(Qt::CTRL | Qt::Key_W)},
    {"menuFileSaveToWave", "Товушли файл куринишида &саклаш", QKeySequence(Qt::CTRL | Qt::Key_S)},
    {"menuSep", "", QKeySequence()},
    {"menuFileExit", "&Чикиш", QKeySequence(Qt::CTRL | Qt::Key_Q)},
};

TEST_F(MainWindowTest, FramesAFixedWindowWithItsTextsSlidersLabelsAndMenus) {
    ASSERT_TRUE(start());
    showActive();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Талвира"));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    // Size and position are taken from the central widget, so the title bar and the menu bar are
    // not counted in them. The layout table measures from the same corner.
    EXPECT_EQ(window->centralWidget()->size(), QSize(539, 440));
    EXPECT_EQ(window->centralWidget()->mapToGlobal(QPoint(0, 0)), QPoint(223, 243));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(QApplication::focusWidget(), child("MainTxtBox"));

    auto* text = child<QPlainTextEdit>("MainTxtBox");
    // The initial text ends in a line break, which makes a second, empty block.
    EXPECT_EQ(text->document()->blockCount(), 2);
    EXPECT_EQ(text->document()->lastBlock().text(), QString());
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The spoken word is shown as a selection while the focus may be on another control, so it
    // must be as visible there as in a focused box.
    EXPECT_EQ(text->palette().color(QPalette::Inactive, QPalette::Highlight),
              text->palette().color(QPalette::Active, QPalette::Highlight));
    auto* log = child<QPlainTextEdit>("DebugTxtBox");
    // The log cannot be edited, but its text can be selected for copying.
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_TRUE(log->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(child<QLabel>("Label1")->wordWrap());

    for (const SliderRow& s : kSliders) {
        SCOPED_TRACE(s.name);
        auto* slider = child<QSlider>(s.name);
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
        EXPECT_EQ(slider->tickPosition(), QSlider::NoTicks);
        EXPECT_EQ(slider->minimum(), s.min);
        EXPECT_EQ(slider->maximum(), s.max);
        EXPECT_EQ(slider->singleStep(), s.single);
        EXPECT_EQ(slider->pageStep(), s.page);
        EXPECT_EQ(slider->toolTip(), QString::fromLatin1(s.tip));
    }

    // The label numbers do not follow the rows from the top: Label1 is the lowest and belongs to
    // the audio outputs.
    for (const auto& [label, control] :
         {std::pair{"Label2", "VoiceCB"}, std::pair{"Label3", "RateSldr"},
          std::pair{"Label4", "VolumeSldr"}, std::pair{"Label5", "FormatCB"},
          std::pair{"Label1", "AudioOutputCB"}}) {
        EXPECT_EQ(child<QLabel>(label)->buddy(), child(control)) << label;
        // A screen reader announces the control by the label it is labelled by.
        QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(child(control));
        ASSERT_NE(announced, nullptr) << control;
        QStringList labelledBy;
        for (const auto& relation : announced->relations(QAccessible::Label))
            labelledBy << relation.first->text(QAccessible::Name);
        // The whole list is compared, so a second label on the same control would fail as much as
        // a missing one.
        EXPECT_EQ(labelledBy, QStringList{child<QLabel>(label)->text()}) << control;
        EXPECT_EQ(child(control)->accessibleName(), child<QLabel>(label)->text()) << control;
    }

    auto* file = child<QMenu>("menuFile");
    auto* help = child<QMenu>("menuHelp");
    EXPECT_EQ(file->title(), QStringLiteral("&Файл"));
    EXPECT_EQ(help->title(), QStringLiteral("&Ёрдам"));
    // Asserted before the loop, which uses the table's size to index the menu's actions.
    ASSERT_EQ(file->actions().size(), static_cast<qsizetype>(std::size(kFileMenu)));
    for (size_t i = 0; i < std::size(kFileMenu); ++i) {
        QAction* a = file->actions()[static_cast<qsizetype>(i)];
        EXPECT_EQ(a->objectName(), QString::fromLatin1(kFileMenu[i].name));
        EXPECT_EQ(a->text(), QString::fromUtf8(kFileMenu[i].text));
        EXPECT_EQ(a->shortcut(), kFileMenu[i].keys);
        // Index 3 is menuSep; an item put in above it moves this number.
        EXPECT_EQ(a->isSeparator(), i == 3);
        EXPECT_TRUE(a->isEnabled());
    }
    ASSERT_EQ(help->actions().size(), 1);
    EXPECT_EQ(help->actions()[0]->objectName(), QStringLiteral("menuAbout"));
    EXPECT_EQ(help->actions()[0]->text(), QStringLiteral("&Дастур хакида"));
}

TEST_F(MainWindowTest, TheFileShortcutsDoNothingWhileSpeakingHasDisabledTheirItems) {
    ASSERT_TRUE(start());
    showActive();
    // Shows that the shortcut does reach the asker while the window is idle. Without that, an
    // unchanged count later on would prove nothing.
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asker.asked.size(), 1u);

    // Forty sentences take far longer to speak than the checks below need, so speech does not end
    // in the middle of them.
    child<QPlainTextEdit>("MainTxtBox")
        ->setPlainText(QString(QStringLiteral("A sentence to keep the voice busy. ")).repeated(40));
    QTest::mouseClick(child("SpeakBtn"), Qt::LeftButton);
    for (const char* item : {"menuFileOpenText", "menuFileSpeakWave", "menuFileSaveToWave"})
        EXPECT_FALSE(action(item)->isEnabled()) << item;
    for (const Qt::Key key : {Qt::Key_O, Qt::Key_W, Qt::Key_S})
        QTest::keyClick(window.get(), key, Qt::ControlModifier);
    // Still the one request from before speaking: none of the three shortcuts got as far as a
    // dialog.
    EXPECT_EQ(asker.asked.size(), 1u);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindowTest, StartsWithTheFirstVoiceTheVoicesOwnSettingsAndTheNullSink) {
    ASSERT_TRUE(start());
    ASSERT_NE(window->voice(), nullptr);
    SpVoice& voice = *window->voice();
    const SpObjectTokens voices = voice.GetVoices();
    auto* voiceList = child<QComboBox>("VoiceCB");
    // Asserted because the lines below read the first item.
    ASSERT_GT(voices.Count(), 0);
    EXPECT_EQ(voiceList->count(), voices.Count());
    EXPECT_EQ(voiceList->currentIndex(), 0);
    EXPECT_EQ(voiceList->currentText(), voices.Item(0)->GetDescription());
    ASSERT_NE(voice.Voice(), nullptr);
    EXPECT_EQ(voice.Voice()->Id(), voices.Item(0)->Id());
    // Compared with the voice and not with fixed numbers, since the sliders take their start
    // values from it.
    EXPECT_EQ(child<QSlider>("RateSldr")->value(), voice.Rate());
    EXPECT_EQ(child<QSlider>("VolumeSldr")->value(), voice.Volume());
    EXPECT_EQ(child<QComboBox>("FormatCB")->currentText(), QStringLiteral("SAFT22kHz16BitMono"));
    auto* outputs = child<QComboBox>("AudioOutputCB");
    EXPECT_TRUE(outputs->isEnabled());
    EXPECT_EQ(outputs->currentIndex(), 0);
    EXPECT_EQ(outputs->currentText(), QString::fromLatin1(test::PulseServer::kSinkDescription));

    for (const auto& [name, checked] :
         {std::pair{"chkSpFlagAync", true}, std::pair{"chkSpFlagPurgeBeforeSpeak", true},
          std::pair{"chkSpFlagIsXML", true}, std::pair{"chkSpFlagIsFilename", false},
          std::pair{"chkSpFlagPersistXML", false}, std::pair{"chkSpFlagNLPSpeakPunc", false},
          std::pair{"chkShowEvents", false}})
        EXPECT_EQ(child<QCheckBox>(name)->isChecked(), checked) << name;
    // Follows from the speak flags ticked at start-up, so a change to one of those defaults
    // changes this number too.
    EXPECT_EQ(window->speakFlags(), 11);
    // The mouth picture is in place before anything has been spoken.
    EXPECT_FALSE(child<QLabel>("VisemePicture")->pixmap().isNull());
    EXPECT_EQ(child<QPlainTextEdit>("DebugTxtBox")->toPlainText(), QString());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindowTest, WithoutASoundServerTheOutputListHoldsOnlyItsDisabledNotice) {
    // Has to come before start(), because start-up fills the output list, and it stays in force
    // until the test ends.
    const test::NoPulseServer noServer;
    ASSERT_TRUE(start());
    auto* outputs = child<QComboBox>("AudioOutputCB");
    EXPECT_FALSE(outputs->isEnabled());
    ASSERT_EQ(outputs->count(), 1);
    EXPECT_EQ(outputs->currentText(), QStringLiteral("No audio ouput object available"));
    // The output handler found no device and said so in the log; start-up went on.
    EXPECT_FALSE(child<QPlainTextEdit>("DebugTxtBox")->toPlainText().isEmpty());
    EXPECT_TRUE(child("SpeakBtn")->isEnabled());
}

TEST_F(MainWindowTest, WithoutTheEnginesDataStartUpShowsTheFailureAndNeverTheWindow) {
    const test::TempDir emptyData;
    // A null array means that the variable was not set, which differs from set but empty; it is
    // then removed again instead of being set to nothing.
    const QByteArray previous = qgetenv("ESPEAK_DATA_PATH");
    qputenv("ESPEAK_DATA_PATH", emptyData.path().toLocal8Bit());
    const bool started = start();
    // Put back before the first assertion, which could leave the test early. The variable belongs
    // to the whole process, and later tests need the engine's data.
    if (previous.isNull())
        qunsetenv("ESPEAK_DATA_PATH");
    else
        qputenv("ESPEAK_DATA_PATH", previous);

    EXPECT_FALSE(started);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const RecordingBoxes::Box& box = boxes.shown[0];
    EXPECT_EQ(box.title, QStringLiteral("Талвира"));
    EXPECT_EQ(box.icon, MessageBoxes::Icon::None);
    const QString head = QStringLiteral("Хато: \r\n\r\n");
    const QString tail = QStringLiteral("\r\n\r\nтугатиш керак.");
    EXPECT_TRUE(box.text.startsWith(head)) << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(tail)) << box.text.toStdString();
    // Cuts out what stands between the fixed opening and the fixed ending. The engine's own
    // wording is not compared, but it must not be blank.
    const QString description =
        box.text.mid(head.size(), box.text.size() - head.size() - tail.size());
    EXPECT_FALSE(description.trimmed().isEmpty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->voice(), nullptr);
    // The worker is a process of its own and may take a moment to end, so its absence is waited
    // for and not just read once.
    EXPECT_TRUE(QTest::qWaitFor([] { return runningWorkers().empty(); }));
}

TEST_F(MainWindowTest, ExitAndTheCloseBoxBothEndTheWorkerWhileSpeaking) {
    // Both ways out are tried in turn, each with a new window and a new worker.
    for (const bool viaExit : {true, false}) {
        SCOPED_TRACE(viaExit ? "Ctrl+Q" : "close box");
        ASSERT_TRUE(start());
        showActive();
        const std::set<int> workers = runningWorkers();
        // One worker must be running here, or finding none after the close would prove nothing.
        ASSERT_EQ(workers.size(), 1u);
        auto* text = child<QPlainTextEdit>("MainTxtBox");
        text->setPlainText(
            QString(QStringLiteral("A sentence to keep the voice busy. ")).repeated(40));
        QTest::mouseClick(child("SpeakBtn"), Qt::LeftButton);
        EXPECT_TRUE(child("StopBtn")->isEnabled()); // speaking

        if (viaExit)
            QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
        else
            window->close();
        EXPECT_FALSE(window->isVisible());
        // The voice must be gone once the window is closed, while the window object itself still
        // exists.
        EXPECT_EQ(window->voice(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([] { return runningWorkers().empty(); }));
        // start() builds the next window before it lets go of the one it replaces, so the old one
        // is destroyed here to keep the two from existing together.
        window.reset();
    }
}

TEST_F(MainWindowTest, AWorkerThatDiesWhileSpeakingIsLoggedAndTheWindowReturnsToIdle) {
    ASSERT_TRUE(start());
    showActive();
    child<QPlainTextEdit>("MainTxtBox")
        ->setPlainText(QString(QStringLiteral("A sentence to keep the voice busy. ")).repeated(40));
    QTest::mouseClick(child("SpeakBtn"), Qt::LeftButton);
    ASSERT_TRUE(child("StopBtn")->isEnabled());
    // Killed only once it speaks (its first word is selected): a worker found dead before the
    // request reaches it is replaced and the text spoken by the new one, which a busy machine's
    // slow engine thread would otherwise make of this test.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return child<QPlainTextEdit>("MainTxtBox")->textCursor().hasSelection(); }, 10000));
    // The set must hold one process, so its first element is the worker to kill. SIGKILL cannot be
    // caught, so the worker has no chance to report its end and the window has to notice it by
    // itself.
    const std::set<int> workers = runningWorkers();
    ASSERT_EQ(workers.size(), 1u);
    ::kill(*workers.begin(), SIGKILL);

    auto* log = child<QPlainTextEdit>("DebugTxtBox");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log->toPlainText().contains(QStringLiteral("Speak Error: ")); }, 10000))
        << log->toPlainText().toStdString();
    // Waited for separately, because the error line in the log does not by itself show that the
    // buttons have returned to idle.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !child("StopBtn")->isEnabled(); }, 10000));
    EXPECT_TRUE(child("SpeakBtn")->isEnabled());
}

// The voice picked in the list speaks, and the word it speaks is the one selected in the text,
// across a line break, whichever engine speaks it; at the end the whole text is selected.
TEST_F(MainWindowTest, TheSpokenWordIsSelectedAsEachVoiceSpeaksIt) {
    const struct Row {
        const char* engine;
        const char* voice; // nullptr: the first in the list
    } rows[] = {{"espeak-ng", nullptr},
                {"Flite", "SLT (Flite, English America)"},
                {"Festival", "Kal (Festival diphone, English America)"}};
    const QString text = QStringLiteral("Hello there, w\u00f6rld.\nThe second line is spoken.");
    const QStringList words = {"Hello",  "there", "w\u00f6rld", "The",
                               "second", "line",  "is",         "spoken"};
    test::MonitorRecorder recorder;
    ASSERT_TRUE(start());
    showActive();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.engine);
        auto* voices = child<QComboBox>("VoiceCB");
        // findText gives -1 for a voice that is not installed, and the assertion then fails the
        // test, so all three engines must be present.
        const int index = row.voice ? voices->findText(QString::fromLatin1(row.voice)) : 0;
        ASSERT_GE(index, 0);
        // Setting the index by code does not emit activated, which Qt keeps for a choice by the
        // user, so the signal is emitted by hand to make the window change its voice.
        voices->setCurrentIndex(index);
        emit voices->activated(index);
        ASSERT_EQ(window->voice()->Voice()->GetDescription(), voices->itemText(index));

        auto* box = child<QPlainTextEdit>("MainTxtBox");
        box->setPlainText(text);
        QStringList spoken, selected;
        // Positions count the spoken text, whose lines end in CR LF.
        const QString crlf = QString(text).replace(u'\n', QStringLiteral("\r\n"));
        // The first line has 19 characters, so "The" starts at 21 in the spoken text and at 20 in
        // the box, where the break is a single character. This list checks the voice's positions,
        // and the list of selections checks how the window converts them.
        const auto word = QObject::connect(
            window->voice(), &SpVoice::wordReached, box,
            [&](int, qint64, int pos, int length) { spoken << crlf.mid(pos, length); });
        const auto selection = QObject::connect(box, &QPlainTextEdit::selectionChanged, box, [&] {
            const QString now = box->textCursor().selectedText();
            // The signal also comes when a selection is cleared or set again to the same word, so
            // empty and repeated ones are dropped. This works because no word of the text follows
            // itself.
            if (!now.isEmpty() && (selected.isEmpty() || selected.back() != now))
                selected << now;
        });
        QTest::mouseClick(child("SpeakBtn"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !child("StopBtn")->isEnabled(); }, 20000));
        // Both handlers refer to lists that end with this round, while the voice and the box live
        // on; the next setPlainText could otherwise call into lists that are gone.
        QObject::disconnect(word);
        QObject::disconnect(selection);
        EXPECT_EQ(spoken, words);
        // The words come first, then the whole text as the last selection. selectedText gives a
        // paragraph separator where the text has a line break, so the expected text is changed to
        // match.
        EXPECT_EQ(selected,
                  words + QStringList(QString(text).replace(u'\n', QChar::ParagraphSeparator)));
        EXPECT_EQ(box->toPlainText(), text);
    }
}

// Markup a voice cannot follow is said in one line of the log for the stream, however often
// the text asks for it, and the text is spoken.
TEST_F(MainWindowTest, MarkupTheVoiceCannotFollowIsOneLineOfTheLog) {
    ASSERT_TRUE(start());
    showActive();
    auto* voices = child<QComboBox>("VoiceCB");
    int index = -1;
    // Stops at the first match, since index is then no longer negative.
    for (int i = 0; i < voices->count() && index < 0; ++i)
        if (voices->itemText(i).contains(QStringLiteral("(Festival clunits, Russian)")))
            index = i;
    // This voice is optional, so the test is skipped without it, unlike the voices of the test
    // above, which are required.
    if (index < 0)
        GTEST_SKIP() << "no Festival voice for Russian (festvox-ru; scripts/install-deps installs "
                        "it)";
    voices->setCurrentIndex(index);
    emit voices->activated(index);
    const QString sentence =
        QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442, \u043a\u0430\u043a "
                       "\u0434\u0435\u043b\u0430?");
    // Pitch is asked for twice, once by a word and once by a percentage, so a single log line
    // shows that the notice is given per stream and not per request. arg() fills both places with
    // the sentence; the percent sign of -20% has no digit after it and is left alone.
    child<QPlainTextEdit>("MainTxtBox")
        ->setPlainText(QStringLiteral("<speak><prosody pitch=\"high\">%1</prosody> <prosody "
                                      "pitch=\"-20%\">%1</prosody></speak>")
                           .arg(sentence));
    auto* log = child<QPlainTextEdit>("DebugTxtBox");
    const QString before = log->toPlainText();
    QTest::mouseClick(child("SpeakBtn"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !child("StopBtn")->isEnabled(); }, 20000));
    // Whatever choosing the voice may have logged is cut off by its length, which works as long as
    // the log is only added to.
    const QString added = log->toPlainText().mid(before.size());
    const QString line = QStringLiteral("The voice %1 cannot change its pitch: <prosody pitch> is "
                                        "ignored")
                             .arg(voices->itemText(index));
    EXPECT_EQ(added.count(line), 1) << added.toStdString();
    EXPECT_FALSE(added.contains(QStringLiteral("Speak Error"))) << added.toStdString();
}

TEST_F(MainWindowTest, TheSpinnerStepsTheSkipCountBetweenItsEnds) {
    ASSERT_TRUE(start());
    auto* spinner = child<UpDown>("UpDown1");
    auto* count = child<QLineEdit>("SkipTxtBox");
    // From 0, fifty clicks reach the upper end and five more must change nothing. Down from 50, a
    // hundred clicks reach -50, and again five are left over.
    for (int i = 0; i < 55; ++i)
        QTest::mouseClick(spinner->upButton(), Qt::LeftButton);
    EXPECT_EQ(count->text(), QStringLiteral("50"));
    for (int i = 0; i < 105; ++i)
        QTest::mouseClick(spinner->downButton(), Qt::LeftButton);
    EXPECT_EQ(count->text(), QStringLiteral("-50"));
}

TEST_F(MainWindowTest, AboutShowsTheNameAnEmptyLineAndTheCopyright) {
    ASSERT_TRUE(start());
    action("menuAbout")->trigger();
    ASSERT_EQ(boxes.shown.size(), 1u);
    // Splitting at CR LF also checks the line ends: with bare line feeds the text would come out
    // as one line and not three.
    const QStringList lines = boxes.shown[0].text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Talvira"));
    EXPECT_EQ(lines[1], QString());
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Copyright")));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Талвира хакида"));
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Information);
}

TEST_F(MainWindowTest, OnlyTheUsersSliderMovesReachTheVoice) {
    ASSERT_TRUE(start());
    showActive();
    auto* rate = child<QSlider>("RateSldr");
    auto* volume = child<QSlider>("VolumeSldr");
    SpVoice& voice = *window->voice();
    rate->setFocus();
    QTest::keyClick(rate, Qt::Key_PageDown);
    // Compared with the slider's new value, so the test does not depend on the rate the voice
    // starts with.
    EXPECT_EQ(voice.Rate(), rate->value());
    volume->setFocus();
    const int before = volume->value();
    QTest::keyClick(volume, Qt::Key_PageDown);
    // Needs a starting volume of at least 5, since the slider stops at 0.
    EXPECT_EQ(volume->value(), before - 5);
    EXPECT_EQ(voice.Volume(), volume->value());
    // A value set by code does not reach the voice.
    volume->setValue(10);
    // The slider now stands at 10, but the voice keeps what the key press gave it.
    EXPECT_EQ(voice.Volume(), before - 5);
}

// An opened document's <audio> sources are found beside it: the one there is heard, the one
// missing speaks its text, and one log line says so.
TEST(MainWindowDocument, SoundsOfAnOpenedTextAreFoundInItsFolder) {
    // Outside the fixture, because this test needs an asker that answers with a file; it therefore
    // does the fixture's preparation itself.
    talviraInitResources();
    test::PulseServer::ensure();
    test::MonitorRecorder recorder;
    test::TempDir dir;
    test::writeSineWav(dir.filePath(QStringLiteral("tone.wav")), 22050, 1, 16, 1000);
    const QString document = dir.filePath(QStringLiteral("doc.xml"));
    {
        // The inner block closes the file, so its contents are on disk before the window opens it.
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<speak>Before <audio src=\"tone.wav\">tone</audio> and <audio "
                   "src=\"gone.wav\">no sound</audio> after.</speak>");
    }
    RecordingBoxes boxes;
    test::ScriptedAsker asker;
    // The answer has to be ready before the menu item is triggered, because that is when the asker
    // is asked.
    asker.choose(document);
    MainWindow window(MainWindow::Seams{&boxes, &asker});
    ASSERT_TRUE(window.Form_Load());
    window.findChild<QAction*>(QStringLiteral("menuFileOpenText"))->trigger();
    auto* log = window.findChild<QPlainTextEdit*>(QStringLiteral("DebugTxtBox"));
    // Emptied after the document is opened, so the lines checked below come from speaking it.
    log->clear();
    const std::int64_t from = recorder.sampleCount();
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("SpeakBtn")), Qt::LeftButton);
    auto* stop = window.findChild<QPushButton*>(QStringLiteral("StopBtn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stop->isEnabled(); }, 20000));
    // The source is relative, and the message must name it with the document's folder in front,
    // which shows where it was looked for.
    const QString expected =
        QStringLiteral("<audio src=\"gone.wav\"> is not played: %1 does not exist; its text is "
                       "spoken instead")
            .arg(dir.filePath(QStringLiteral("gone.wav")));
    const QStringList lines = log->toPlainText().split(QStringLiteral("\n"));
    // Just one line may mention <audio: the sound that was found must be played without a notice.
    EXPECT_EQ(lines.filter(QStringLiteral("<audio")), QStringList{expected})
        << log->toPlainText().toStdString();
    // The tone was written 1000 long, so more than 1500 means that the words around it were heard
    // as well.
    EXPECT_GT(recorder.soundDurationMs(from), 1500);
    window.close();
}

} // namespace
} // namespace talvira
