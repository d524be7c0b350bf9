/*
 * Checks how ControlClicks runs a control's handler when code rather than the user sets the
 * control. Handlers are registered with setHandler(); setting a list or check box through
 * ControlClicks then runs the handler while Qt's own signal stays silent. Lists run it on every
 * successful set, check boxes only when the value changes.
 */
#include "platform/widgets/ControlClicks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <stdexcept>

namespace talvira {
namespace {

TEST(ControlClicks, SettingAListRunsItsHandlerOnEverySetWithTheNewSelection) {
    QComboBox list;
    list.addItems({QStringLiteral("a"), QStringLiteral("b")});
    QList<int> seen;
    ControlClicks::setHandler(&list, [&] { seen << list.currentIndex(); });
    QSignalSpy changed(&list, &QComboBox::currentIndexChanged);

    ControlClicks::setListIndex(&list, 1);
    ControlClicks::setListIndex(&list, 1); // the same entry again still runs it
    ControlClicks::setListText(&list, QStringLiteral("a"));

    // The handler reads the list itself, so these values also prove that the new selection is in
    // place before it runs.
    EXPECT_EQ(seen, (QList<int>{1, 1, 0}));
    EXPECT_EQ(changed.count(), 0);
}

TEST(ControlClicks, SettingAListToAMissingTextThrowsAndRunsNothing) {
    QComboBox list;
    list.addItem(QStringLiteral("SAFT22kHz16BitMono"));
    int runs = 0;
    ControlClicks::setHandler(&list, [&] { ++runs; });
    // The text differs from the entry only in case, so matching must be case-sensitive.
    EXPECT_THROW(ControlClicks::setListText(&list, QStringLiteral("saft22khz16bitmono")),
                 std::invalid_argument);
    EXPECT_EQ(runs, 0);
}

TEST(ControlClicks, SettingACheckBoxRunsItsHandlerOnlyWhenTheValueChanges) {
    QCheckBox box;
    QList<bool> seen;
    ControlClicks::setHandler(&box, [&] { seen << box.isChecked(); });
    QSignalSpy clicked(&box, &QCheckBox::clicked);

    ControlClicks::setCheckValue(&box, 0); // already unchecked
    ControlClicks::setCheckValue(&box, 1);
    ControlClicks::setCheckValue(&box, 1);
    ControlClicks::setCheckValue(&box, 0);

    // Four sets, but only two change the value: off to on, then on to off.
    EXPECT_EQ(seen, (QList<bool>{true, false}));
    EXPECT_EQ(clicked.count(), 0);
}

TEST(ControlClicks, AHandlerMayReplaceItselfWhileItRuns) {
    QCheckBox box;
    int first = 0, second = 0;
    // The handler is replaced during its own call, so the running one must stay intact until it
    // returns; the new one takes over from the next click.
    ControlClicks::setHandler(&box, [&] {
        ++first;
        ControlClicks::setHandler(&box, [&] { ++second; });
    });
    ControlClicks::click(&box);
    ControlClicks::click(&box);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

} // namespace
} // namespace talvira
