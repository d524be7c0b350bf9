/*
 * Checks that FittingCheckStyle shrinks a check box's square and focus frame to fit a low widget
 * and leaves the square alone when there is room. The rectangles are asked from the style
 * directly, so no widget has to be shown.
 */
#include "platform/widgets/FittingCheckStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QStyleOptionButton>
#include <gtest/gtest.h>

namespace talvira {
namespace {

struct Parts {
    QRect box, indicator, focus;
};

Parts partsOf(QCheckBox& box) {
    // Copies the widget's current rectangle and state into the option, so the box must have its
    // final size before partsOf() is called.
    QStyleOptionButton option;
    option.initFrom(&box);
    option.text = box.text();
    QStyle* style = box.style();
    return {box.rect(), style->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box),
            style->subElementRect(QStyle::SE_CheckBoxFocusRect, &option, &box)};
}

TEST(FittingCheckStyle, KeepsTheSquareAndTheFocusFrameInsideALowBox) {
    // Declared before the boxes because setStyle() does not take ownership; the style has to
    // outlive each box that uses it.
    FittingCheckStyle style;
    const int usual = QApplication::style()->pixelMetric(QStyle::PM_IndicatorHeight);
    struct Case {
        int height;
        int expectedSquare;
    };
    // 13 is the event box's height; a box of the usual height keeps the usual square.
    const Case cases[] = {{13, std::min(usual, 11)}, {8, 6}, {usual + 10, usual}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        QCheckBox box(QStringLiteral("жараён"));
        box.setStyle(&style);
        box.resize(89, c.height);
        const Parts parts = partsOf(box);
        // A low box gets a square two pixels less than its height: 13 gives 11 and 8 gives 6.
        EXPECT_EQ(parts.indicator.height(), c.expectedSquare);
        EXPECT_TRUE(parts.box.contains(parts.indicator));
        EXPECT_TRUE(parts.box.contains(parts.focus));
    }
}

} // namespace
} // namespace talvira
