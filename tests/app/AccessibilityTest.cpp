// The window as a screen reader and other assistive tools meet it, through Qt's accessibility
// interfaces (what AT-SPI forwards to): every control named, and every change a tool makes
// reaching the speech exactly as the user's hand would.

#include "app/MainWindow.h"

#include "PulseServer.h"
#include "RecordingBoxes.h"
#include "ScriptedAsker.h"
#include "platform/speech/SpVoice.h"
#include "platform/widgets/UpDown.h"
#include "resources.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <iostream>

namespace talvira {
namespace {

class Accessibility : public ::testing::Test {
protected:
    static void SetUpTestSuite() { talviraInitResources(); }
    void SetUp() override {
        // The sound server must be up before Form_Load, so that the window finds an output device
        // while it fills its lists.
        test::PulseServer::ensure();
        window = std::make_unique<MainWindow>(MainWindow::Seams{&boxes, &asker});
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a
        // loaded window.
        ASSERT_TRUE(window->Form_Load());
    }

    template <typename T = QWidget> T* child(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        // EXPECT and not ASSERT, because gtest's fatal checks compile only in functions that
        // return void.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QAccessibleInterface* accessible(QObject* object) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
        EXPECT_NE(iface, nullptr);
        return iface;
    }
    static void act(QObject* object, const QString& action) {
        QAccessibleActionInterface* actions = accessible(object)->actionInterface();
        // A failed ASSERT leaves this helper, not the test that called it; the test goes on to its
        // own checks.
        ASSERT_NE(actions, nullptr);
        // doAction has no result to report an unknown action, so the name is looked up first.
        ASSERT_TRUE(actions->actionNames().contains(action)) << action.toStdString();
        actions->doAction(action);
    }
    static void setValue(QObject* object, double value) {
        QAccessibleValueInterface* values = accessible(object)->valueInterface();
        ASSERT_NE(values, nullptr);
        values->setCurrentValue(value);
    }

    test::RecordingBoxes boxes;
    test::ScriptedAsker asker;
    // Declared last and so destroyed first, while the boxes and the asker it was given pointers to
    // still exist.
    std::unique_ptr<MainWindow> window;
};

// Checks roles, names and values from a table, then the labels of the lists, then sweeps the
// widgets of the window for a missing name.
TEST_F(Accessibility, EveryControlHasANameItsRoleAndItsValue) {
    struct Row {
        const char* control;
        QAccessible::Role role;
        const char* name;
        const char* value; // nullptr: not checked
    };
    // SkipTxtBox and UpDown1 share a name and a value because they are two ways to edit the same
    // count.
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
    // On Linux Qt names a list by its entry and tells who labels it by a relation, which is
    // how a screen reader says "Товуш, combo box, English".
    const std::pair<const char*, const char*> lists[] = {
        {"VoiceCB", "Товуш"}, {"FormatCB", "Формат"}, {"AudioOutputCB", "Аудио ускуна"}};
    for (const auto& [list, label] : lists) {
        SCOPED_TRACE(list);
        QAccessibleInterface* iface = accessible(child(list));
        EXPECT_EQ(iface->role(), QAccessible::ComboBox);
        QStringList labels;
        // Each relation is a pair of the other object's interface and the kind of relation; the
        // other object here is the label.
        for (const auto& [other, relation] : iface->relations(QAccessible::Label))
            labels << other->text(QAccessible::Name);
        // Comparing the whole list also fails a control that has gained a second label.
        EXPECT_EQ(labels, QStringList{QString::fromUtf8(label)});
    }
    auto* spinner = child<UpDown>("UpDown1");
    EXPECT_EQ(accessible(spinner->upButton())->text(QAccessible::Name), QStringLiteral("Ошириш"));
    EXPECT_EQ(accessible(spinner->downButton())->text(QAccessible::Name),
              QStringLiteral("Камайтириш"));

    // Nothing a user can reach or see is left unnamed.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // The picture and the tool buttons are named in the condition because their focus policy
        // alone might not count them as reachable.
        const bool reachable = w->focusPolicy() != Qt::NoFocus || w == child("VisemePicture") ||
                               qobject_cast<QToolButton*>(w);
        // isVisibleTo tells whether a widget would be seen if the window were shown, so the sweep
        // works although this test does not show it.
        if (!reachable || w->isWindow() || !w->isVisibleTo(window.get()))
            continue;
        EXPECT_FALSE(accessible(w)->text(QAccessible::Name).isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
}

// The steps build on one another: each expected word is the one before with the toggled box's bits
// changed, so their order matters.
TEST_F(Accessibility, ABoxToggledByAToolChangesTheFlagsAsAClickDoes) {
    struct Step {
        const char* box;
        // The whole word after the toggle. From 11, unchecking XML clears 8 and sets 16, giving
        // 19; punctuation adds 64, giving 83; checking XML again swaps 16 for 8, giving 75.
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
    ASSERT_EQ(window->speakFlags(), 11);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.box);
        act(child(step.box), QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(window->speakFlags(), step.flags);
    }
}

// A tool's change must count as the user's. That is not a given, since a value that code sets on a
// slider stays out of the voice.
TEST_F(Accessibility, SlidersSetOrSteppedByAToolReachTheVoice) {
    SpVoice& voice = *window->voice();
    auto* rate = child<QSlider>("RateSldr");
    auto* volume = child<QSlider>("VolumeSldr");
    const QString increase = QAccessibleActionInterface::increaseAction();
    const QString decrease = QAccessibleActionInterface::decreaseAction();

    setValue(rate, 5);
    EXPECT_EQ(rate->value(), 5);
    EXPECT_EQ(voice.Rate(), 5);
    // One increase is one single step, 5 to 6; the two decreases below then lead to 4.
    act(rate, increase);
    EXPECT_EQ(voice.Rate(), 6);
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

// Works the list through its popup, from the tool's press to the keys that pick the second voice.
TEST_F(Accessibility, AListOpenedByAToolAndPickedFromChangesTheVoice) {
    auto* voices = child<QComboBox>("VoiceCB");
    ASSERT_GT(voices->count(), 1);
    SpVoice& voice = *window->voice();
    // The voice must start as row 0, or one Down key would not lead to row 1.
    ASSERT_EQ(voice.Voice()->GetDescription(0), voices->itemText(0));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    act(voices, QAccessibleActionInterface::pressAction());
    QAbstractItemView* list = voices->view();
    // The popup may take a moment to appear, and keys sent before that would not reach it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 2000));
    // Down moves the highlight from row 0 to row 1; Return then picks it and closes the popup.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(voices->currentIndex(), 1);
    EXPECT_EQ(voice.Voice()->GetDescription(0), voices->itemText(1));
}

TEST_F(Accessibility, TheSpinnerIsASpinButtonWhoseStepsAreItsArrowClicks) {
    auto* spinner = child<UpDown>("UpDown1");
    auto* count = child<QLineEdit>("SkipTxtBox");
    QAccessibleInterface* iface = accessible(spinner);
    ASSERT_NE(iface->valueInterface(), nullptr);
    EXPECT_EQ(iface->valueInterface()->minimumValue().toInt(), UpDown::kMin);
    EXPECT_EQ(iface->valueInterface()->maximumValue().toInt(), UpDown::kMax);

    int clicks = 0;
    // Counting the arrow's own clicked signal shows that the tool's step goes through the button
    // and does not just write the text.
    QObject::connect(spinner->upButton(), &QToolButton::clicked, [&] { ++clicks; });
    act(spinner, QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(count->text(), QStringLiteral("1"));
    EXPECT_EQ(clicks, 1);
    setValue(spinner, 70);
    // 70 lies past the upper end, so the count stops at 50, and the decrease below gives 49.
    EXPECT_EQ(count->text(), QStringLiteral("50"));
    act(spinner, QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(count->text(), QStringLiteral("49"));
    // The box typed into is the spinner's value.
    count->setText(QStringLiteral("-7"));
    // The interface reads the text box at the time of the call, so it reports -7 without having
    // been told of the change.
    EXPECT_EQ(iface->valueInterface()->currentValue().toInt(), -7);
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("-7"));
}

} // namespace
} // namespace talvira
