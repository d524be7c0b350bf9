// The window as a screen reader and other assistive tools meet it, through Qt's accessibility
// interfaces (what AT-SPI forwards to): every control named, and every change a tool makes
// reaching the speech exactly as the user's hand would.

#include "app/MainWindow.h"

#include "PulseServer.h"
#include "RecordingBoxes.h"
#include "ScriptedAsker.h"
#include "platform/speech/voice/SpVoice.h"
#include "platform/widgets/ControlClicks.h"
#include "platform/widgets/UpDown.h"
#include "resources.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>

namespace talvira {
namespace {

// Builds a loaded MainWindow afresh for a test, then drives it through the interfaces Qt hands to
// assistive tools and compares the outcome with the widgets, the speak-flags word and the voice.
// The helpers form a chain: child finds a control by object name, accessible gets its interface,
// and act and setValue go through that interface instead of the widget's own methods. ToldEvents
// covers the other direction by recording the events Qt sends out while a test changes a list.
// Form_Load must have succeeded before a test body runs, since the bodies rely on filled lists and
// default flags.
class Accessibility : public ::testing::Test {
protected:
    static void SetUpTestSuite() { talviraInitResources(); }
    void SetUp() override {
        // The order counts: the server is ensured before the window is built, and Form_Load comes
        // last. A failed ASSERT here makes GoogleTest skip the test body, so no test works on a
        // half-loaded window.
        test::PulseServer::ensure();
        window = std::make_unique<MainWindow>(MainWindow::Seams{&boxes, &asker});
        ASSERT_TRUE(window->Form_Load());
    }

    // The lookup matches both the object name and the type T, so a control that changed its class
    // fails like a missing one. It returns a value, which rules out ASSERT; the failure is
    // recorded and null goes back to the caller.
    template <typename T = QWidget> T* child(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QAccessibleInterface* accessible(QObject* object) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
        EXPECT_NE(iface, nullptr);
        return iface;
    }
    // The action name is looked up before it is run, so a control that does not offer it fails
    // here by name and not later as a puzzling value. The ASSERTs leave this helper, not the test
    // that called it.
    static void act(QObject* object, const QString& action) {
        QAccessibleActionInterface* actions = accessible(object)->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(action)) << action.toStdString();
        actions->doAction(action);
    }
    // Takes a double because the value goes in as a QVariant; clamping to the range is left to the
    // control, and tests pass values such as 40 or 70 on purpose to see it.
    static void setValue(QObject* object, double value) {
        QAccessibleValueInterface* values = accessible(object)->valueInterface();
        ASSERT_NE(values, nullptr);
        values->setCurrentValue(value);
    }

    // Declaration order matters: the window is given pointers to boxes and asker, and members are
    // destroyed in reverse, so the window goes first while both still exist.
    test::RecordingBoxes boxes;
    test::ScriptedAsker asker;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Accessibility, EveryControlHasANameItsRoleAndItsValue) {
    struct Row {
        const char* control;
        QAccessible::Role role;
        const char* name;
        const char* value; // nullptr: not checked
    };
    // SkipTxtBox and UpDown1 share one name and one value on purpose: the spinner shows its
    // buddy's number, so a tool meets the same quantity in both.
    const Row rows[] = {
        {"MainTxtBox", QAccessible::EditableText, "Айтиладиган матн", nullptr},
        {"DebugTxtBox", QAccessible::EditableText, "Жараён журнали", nullptr},
        {"SkipTxtBox", QAccessible::EditableText, "Ташланадиган гаплар сони", "0"},
        {"UpDown1", QAccessible::SpinBox, "Ташланадиган гаплар сони", "0"},
        {"VisemePicture", QAccessible::Graphic, "Микрофон", nullptr},
        {"RateSldr", QAccessible::Slider, "Тезлик", "0"},
        {"VolumeSldr", QAccessible::Slider, "Баландлик", "100"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control);
        QAccessibleInterface* iface = accessible(child(row.control));
        EXPECT_EQ(iface->role(), row.role);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(row.name));
        if (row.value) {
            EXPECT_EQ(iface->text(QAccessible::Value), QString::fromUtf8(row.value));
        }
    }
    // A list is named by its label, which also labels it by a relation, and says its entry as
    // its value and description: "Товуш, combo box, English".
    const std::pair<const char*, const char*> lists[] = {
        {"VoiceCB", "Товуш"}, {"FormatCB", "Формат"}, {"AudioOutputCB", "Аудио ускуна"}};
    for (const auto& [list, label] : lists) {
        SCOPED_TRACE(list);
        QAccessibleInterface* iface = accessible(child(list));
        // The expected text is read from the list itself, so the test does not depend on which
        // voices or devices the machine has. It must not be empty, or the comparisons below would
        // match a list that says nothing.
        const QString entry = child<QComboBox>(list)->currentText();
        ASSERT_FALSE(entry.isEmpty());
        EXPECT_EQ(iface->role(), QAccessible::ComboBox);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(label));
        EXPECT_EQ(iface->text(QAccessible::Value), entry);
        EXPECT_EQ(iface->text(QAccessible::Description), entry);
        // No editable text interface means a tool can pick an entry but cannot type into the list.
        EXPECT_EQ(iface->editableTextInterface(), nullptr);
        QStringList labels;
        for (const auto& [other, relation] : iface->relations(QAccessible::Label))
            labels << other->text(QAccessible::Name);
        // Comparing the whole list also fails when a second label is attached, not just when the
        // right one is missing.
        EXPECT_EQ(labels, QStringList{QString::fromUtf8(label)});
    }
    // Descriptions are in the window's language.
    EXPECT_EQ(accessible(child("RateSldr"))->text(QAccessible::Description),
              QStringLiteral("Товуш тезлигини узгартиради"));
    EXPECT_EQ(accessible(child("VolumeSldr"))->text(QAccessible::Description),
              QStringLiteral("Товуш баландлигини узгартиради"));
    auto* spinner = child<UpDown>("UpDown1");
    EXPECT_EQ(accessible(spinner->upButton())->text(QAccessible::Name), QStringLiteral("Ошириш"));
    EXPECT_EQ(accessible(spinner->downButton())->text(QAccessible::Name),
              QStringLiteral("Камайтириш"));

    // Nothing a user can reach or see is left unnamed.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Focus policy alone would miss two kinds: the picture, which is seen and not operated,
        // and tool buttons such as the spinner's arrows, which take no focus but can be clicked.
        const bool reachable = w->focusPolicy() != Qt::NoFocus || w == child("VisemePicture") ||
                               qobject_cast<QToolButton*>(w);
        // This test does not show the window, so isVisible would be false throughout. isVisibleTo
        // asks whether the widget would appear once the window does, which skips just the ones
        // hidden on purpose.
        if (!reachable || w->isWindow() || !w->isVisibleTo(window.get()))
            continue;
        EXPECT_FALSE(accessible(w)->text(QAccessible::Name).isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
}

// The expected words are cumulative, so the steps cannot be reordered alone. From 11 (1 + 2 + 8),
// unticking XML swaps 8 for 16 and gives 19; speaking punctuation adds 64 for 83; ticking XML
// swaps back to 75; persisting XML adds 32 for 107. Clearing async and purge leaves 104, the file
// name box adds 4 for 108, and the last two steps take off 64 and 4, ending at 40.
TEST_F(Accessibility, ABoxToggledByAToolChangesTheFlagsAsAClickDoes) {
    struct Step {
        const char* box;
        int flags;
    };
    // Each box by its Toggle, the one action a check box offers.
    const Step steps[] = {
        {"chkSpFlagIsXML", 19},       {"chkSpFlagNLPSpeakPunc", 83},
        {"chkSpFlagIsXML", 75},       {"chkSpFlagPersistXML", 107},
        {"chkSpFlagAync", 106},       {"chkSpFlagPurgeBeforeSpeak", 104},
        {"chkSpFlagIsFilename", 108}, {"chkSpFlagNLPSpeakPunc", 44},
        {"chkSpFlagIsFilename", 40},
    };
    // The word Form_Load leaves behind through SetDefaults; the rows below are sums starting from
    // it.
    ASSERT_EQ(window->speakFlags(), 11);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.box);
        act(child(step.box), QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(window->speakFlags(), step.flags);
    }
}

// The voice is checked, not just the slider, because the scroll handlers read the slider's value
// and pass it on. That is also why a request for 40 arrives as 10: the slider clamps it before the
// handler reads it.
TEST_F(Accessibility, SlidersSetOrSteppedByAToolReachTheVoice) {
    SpVoice& voice = *window->voice();
    auto* rate = child<QSlider>("RateSldr");
    auto* volume = child<QSlider>("VolumeSldr");
    const QString increase = QAccessibleActionInterface::increaseAction();
    const QString decrease = QAccessibleActionInterface::decreaseAction();

    setValue(rate, 5);
    EXPECT_EQ(rate->value(), 5);
    EXPECT_EQ(voice.Rate(), 5);
    act(rate, increase);
    EXPECT_EQ(voice.Rate(), 6);
    // Two steps down from 6 must give 4; a single step could be confused with a return to the 5
    // set earlier.
    act(rate, decrease);
    act(rate, decrease);
    EXPECT_EQ(voice.Rate(), 4);
    setValue(rate, 40); // past the end: the slider's own end
    EXPECT_EQ(voice.Rate(), 10);

    setValue(volume, 40);
    EXPECT_EQ(voice.Volume(), 40);
    act(volume, increase);
    EXPECT_EQ(voice.Volume(), 41);
    EXPECT_EQ(accessible(volume)->text(QAccessible::Value), QStringLiteral("41"));
}

// What the window tells assistive tools, in order: (kind, object name).
class ToldEvents {
public:
    // Qt takes a plain function as its update handler, without a context argument, so the static
    // s_told is what leads record back to this object. One instance at a time can therefore
    // listen.
    ToldEvents() {
        s_told = this;
        QAccessible::installUpdateHandler(&ToldEvents::record);
    }
    // The handler is removed before the pointer is cleared, and record tests the pointer as well,
    // so an event cannot reach a recorder that is gone.
    ~ToldEvents() {
        QAccessible::installUpdateHandler(nullptr);
        s_told = nullptr;
    }
    // A copy would not be the object s_told points to, and its destructor would remove the handler
    // while the first was still listening.
    ToldEvents(const ToldEvents&) = delete;
    ToldEvents& operator=(const ToldEvents&) = delete;

    // Objects are compared by address, so an event of the same kind from another list is not
    // counted.
    int count(QAccessible::Event kind, const QObject* object) const {
        return int(std::count(events.begin(), events.end(), std::make_pair(kind, object)));
    }
    std::vector<std::pair<QAccessible::Event, const QObject*>> events;

private:
    static void record(QAccessibleEvent* event) {
        if (s_told)
            s_told->events.emplace_back(event->type(), event->object());
    }
    static inline ToldEvents* s_told = nullptr;
};

TEST_F(Accessibility, EveryNewEntryOfAListIsToldByKeyMouseToolOrCode) {
    auto* voices = child<QComboBox>("VoiceCB");
    auto* formats = child<QComboBox>("FormatCB");
    ASSERT_GT(voices->count(), 3);
    SpVoice& voice = *window->voice();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QAccessibleInterface* iface = accessible(voices);
    // What is told goes through Qt's accessibility bridge, which the offscreen platform lacks
    // (tests/support/with-accessibility-bridge runs this with it); the bridge finds the
    // accessibility bus while the event loop runs.
    if (qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        (void)QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
    // Read once and used for the whole test: without a bridge the counts are skipped, but the
    // checks on index, voice and description still run.
    const bool bridge = QAccessible::isActive();
    if (!bridge)
        std::cout << "No accessibility bridge: what the lists tell is not checked\n";
    // Created after the wait for the bridge, so events from showing the window are not in the
    // count.
    ToldEvents told;
    // How often the list was told to have a new entry since the last look, or -1 unknown.
    auto toldChange = [&](QComboBox* list) {
        // The clear wipes the events of all objects, not just this list's, so a count covers the
        // time since the last look at either list.
        const int n = told.count(QAccessible::DescriptionChanged, list);
        told.events.clear();
        return bridge ? n : -1;
    };
    auto expectTold = [&](QComboBox* list, int times) {
        const int n = toldChange(list);
        if (n >= 0) {
            EXPECT_EQ(n, times);
        }
    };

    // Down on the closed list moves from entry 0 to 1 without opening the popup, and the voice
    // must follow as it does for a mouse pick.
    QTest::keyClick(voices, Qt::Key_Down);
    EXPECT_EQ(voices->currentIndex(), 1);
    EXPECT_EQ(voice.Voice()->GetDescription(0), voices->itemText(1));
    expectTold(voices, 1);
    EXPECT_EQ(iface->text(QAccessible::Description), voices->itemText(1));

    // An entry's own action, and the popup's row selected through its table, pick it as a
    // click does: the voice follows.
    QAccessibleInterface* popup = iface->child(0);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->role(), QAccessible::List);
    // Children count from 0, so this is the entry with index 3, the same number itemText and
    // currentIndex use.
    QAccessibleInterface* third = popup->child(3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->text(QAccessible::Name), voices->itemText(3));
    ASSERT_NE(third->actionInterface(), nullptr);
    third->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The pick may take effect only once the event loop runs, so the index is awaited for up to
    // two seconds before the voice is compared.
    EXPECT_TRUE(QTest::qWaitFor([&] { return voices->currentIndex() == 3; }, 2000));
    EXPECT_EQ(voice.Voice()->GetDescription(0), voices->itemText(3));
    expectTold(voices, 1);

    ASSERT_NE(popup->tableInterface(), nullptr);
    EXPECT_TRUE(popup->tableInterface()->selectRow(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return voices->currentIndex() == 2; }, 2000));
    EXPECT_EQ(voice.Voice()->GetDescription(0), voices->itemText(2));

    // The list opened by a tool and picked from with the keys.
    act(voices, QAccessibleActionInterface::pressAction());
    QAbstractItemView* list = voices->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 2000));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(voices->currentIndex(), 3);
    QTest::qWait(20); // a hover or arrow key in the popup is no pick of its own
    EXPECT_EQ(voices->currentIndex(), 3);
    // Two, because nothing was counted since the third entry's action: one for the row selected
    // through the table (2) and one for the entry picked with the keys (3).
    expectTold(voices, 2);

    // The voice's VoiceChange moves the list, and that is told too.
    emit voice.voiceChanged(1, 0, voice.GetVoices(QString(), QString()).Item(5));
    // The token was taken from position 5 of the voice collection, and the list holds the voices
    // in that same order, so the list must land on index 5.
    EXPECT_EQ(voices->currentIndex(), 5);
    expectTold(voices, 1);

    // Code's sets (the Reset command's) are told, though they run with signals blocked; a set
    // to the entry already shown tells nothing.
    child<QPushButton>("ResetBtn")->click();
    // Reset puts the voice list back on entry 0; coming from 5, that is one change and so one
    // event.
    EXPECT_EQ(voices->currentIndex(), 0);
    expectTold(voices, 1);
    ControlClicks::setListIndex(voices, 0);
    expectTold(voices, 0);
    // Picks an index that differs from the current one, 1 when 0 is shown and 0 otherwise, since a
    // set to the same entry would tell nothing.
    const int format = formats->currentIndex() == 0 ? 1 : 0;
    ControlClicks::setListIndex(formats, format);
    expectTold(formats, 1);
    EXPECT_EQ(accessible(formats)->text(QAccessible::Value), formats->itemText(format));
}

// The list is disabled by hand, so the test does not need a machine without audio devices.
// activated is counted because it is the signal for a user's pick, even of the entry already
// shown.
TEST_F(Accessibility, AListWithoutDevicesIsUnavailableAndNoToolPicksInIt) {
    auto* outputs = child<QComboBox>("AudioOutputCB");
    outputs->setEnabled(false);
    QAccessibleInterface* iface = accessible(outputs);
    EXPECT_TRUE(iface->state().disabled);
    EXPECT_EQ(iface->text(QAccessible::Description), outputs->currentText());
    int picks = 0;
    QObject::connect(outputs, &QComboBox::activated, [&] { ++picks; });
    // Entry 1 is tried when there is one, so that a pick would be a real change; a list with a
    // single entry falls back to entry 0, and an entry without an interface is passed over.
    if (QAccessibleInterface* entry = iface->child(0)->child(outputs->count() > 1 ? 1 : 0))
        entry->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // A pick made by a tool can arrive through the event loop, so the loop runs briefly before
    // zero is believed.
    QTest::qWait(20);
    EXPECT_EQ(picks, 0);
}

TEST_F(Accessibility, TheLogIsReadAndSelectedButNeverRewrittenByATool) {
    auto* log = child<QPlainTextEdit>("DebugTxtBox");
    log->setPlainText(QStringLiteral("first line\nsecond line"));
    QAccessibleInterface* iface = accessible(log);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_TRUE(iface->state().readOnly);
    EXPECT_FALSE(iface->state().editable);
    // This keeps tools from writing: the read-only state merely describes the log, while a missing
    // interface leaves nothing to call.
    EXPECT_EQ(iface->editableTextInterface(), nullptr);
    QAccessibleTextInterface* text = iface->textInterface();
    ASSERT_NE(text, nullptr);
    // "first line" is 10 characters, the line break 1 and "second line" 11, which makes 22; the
    // second line therefore starts at offset 11.
    EXPECT_EQ(text->characterCount(), 22);
    EXPECT_EQ(text->text(0, 5), QStringLiteral("first"));
    EXPECT_EQ(text->text(11, -1), QStringLiteral("second line"));
    // The end offset is exclusive: 11 to 17 covers the six letters of "second".
    text->setSelection(0, 11, 17);
    EXPECT_EQ(log->textCursor().selectedText(), QStringLiteral("second"));
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(11, 17));
    EXPECT_EQ(log->toPlainText(), QStringLiteral("first line\nsecond line"));

    // The text box typed into stays editable for tools too.
    QAccessibleInterface* main = accessible(child("MainTxtBox"));
    ASSERT_NE(main->editableTextInterface(), nullptr);
    EXPECT_FALSE(main->state().readOnly);
    main->editableTextInterface()->insertText(0, QStringLiteral("Now: "));
    EXPECT_TRUE(
        child<QPlainTextEdit>("MainTxtBox")->toPlainText().startsWith(QStringLiteral("Now: ")));
}

// Pixels that differ between two renderings of the same widget.
int changedPixels(const QImage& a, const QImage& b) {
    // Images of different sizes cannot be compared pixel by pixel, so the whole first image counts
    // as changed.
    if (a.size() != b.size())
        return a.width() * a.height();
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y);
    return changed;
}

TEST_F(Accessibility, EveryControlInTheFocusChainShowsItHasTheFocus) {
    // Colours set without a group apply to the active, inactive and disabled states alike, so the
    // controls keep this look when the focus moves.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    const struct {
        const char* name;
        std::optional<QPalette> palette;
    } looks[] = {{"the style's own palette", std::nullopt}, {"a dark palette", dark}};

    // A widget reports focus only in the active window, so the window is shown and activated
    // before the walk begins.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* park = child("MainTxtBox");
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        if (look.palette)
            window->setPalette(*look.palette);
        // The chain is a ring, and starting after park makes park the last one visited, where the
        // loop ends. The exit test sits below the filter, so park must pass that filter or the
        // walk would go round without end.
        for (QWidget* w = park->nextInFocusChain(); w; w = w->nextInFocusChain()) {
            // Leaves out what Tab does not reach, and also unnamed widgets and those with Qt's own
            // "qt_" names, which are inner parts of other controls.
            if (!(w->focusPolicy() & Qt::TabFocus) || w->objectName().isEmpty() ||
                w->objectName().startsWith(QLatin1String("qt_")) || !w->isEnabled() ||
                !w->isVisibleTo(window.get()))
                continue;
            // Focus moved by the keyboard, which is when a style shows it.
            window->setAttribute(Qt::WA_KeyboardFocusChange);
            // Focus has to rest elsewhere for the first picture. That is park for the other
            // controls, and the Speak button when park itself is being checked.
            QWidget* other = w == park ? child("SpeakBtn") : park;
            other->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            const QImage without = w->grab().toImage();
            w->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            ASSERT_TRUE(w->hasFocus()) << w->objectName().toStdString();
            const QImage with = w->grab().toImage();
            // At least a whole 1-pixel frame round it changes colour (the style's buttons and
            // lists: their outline turns to the highlight), or a ring is drawn.
            const int frame = 2 * (with.width() + with.height()) - 8;
            // A one-pixel ring has 2 * (width + height) - 4 pixels, and 4 more are let off for
            // rounded corners. For a 100 by 30 control that is 252 changed pixels.
            EXPECT_GE(changedPixels(without, with), frame) << w->objectName().toStdString();
            if (w == park)
                break;
        }
    }
}

// The tool's steps must go through the arrow buttons, which the click counter shows, and the
// result is read from the buddy box because the spinner keeps no number of its own.
TEST_F(Accessibility, TheSpinnerIsASpinButtonWhoseStepsAreItsArrowClicks) {
    auto* spinner = child<UpDown>("UpDown1");
    auto* count = child<QLineEdit>("SkipTxtBox");
    QAccessibleInterface* iface = accessible(spinner);
    ASSERT_NE(iface->valueInterface(), nullptr);
    EXPECT_EQ(iface->valueInterface()->minimumValue().toInt(), UpDown::kMin);
    EXPECT_EQ(iface->valueInterface()->maximumValue().toInt(), UpDown::kMax);

    int clicks = 0;
    QObject::connect(spinner->upButton(), &QToolButton::clicked, [&] { ++clicks; });
    act(spinner, QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(count->text(), QStringLiteral("1"));
    EXPECT_EQ(clicks, 1);
    // 70 is pulled down to kMax, so the box shows 50, and the next step down starts from there and
    // gives 49.
    setValue(spinner, 70);
    EXPECT_EQ(count->text(), QStringLiteral("50"));
    act(spinner, QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(count->text(), QStringLiteral("49"));
    // The box typed into is the spinner's value.
    count->setText(QStringLiteral("-7"));
    // No signal has to reach the spinner for this: its value is read from the buddy's text at the
    // time it is asked for.
    EXPECT_EQ(iface->valueInterface()->currentValue().toInt(), -7);
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("-7"));
}

} // namespace
} // namespace talvira
