/*
 * Checks that UpDown steps the number in its buddy text box with mouse and keyboard, keeps it
 * between -50 and 50, and draws its focus visibly. The number lives in the box's text: a test sets
 * the text, works the spinner and reads the text back.
 */
#include "platform/widgets/UpDown.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace talvira {
namespace {

// The window comes first because the other two members are created as its children; it also
// deletes them, so they need no cleanup here.
struct Spinner {
    QWidget window;
    QLineEdit* box = new QLineEdit(&window);
    UpDown* spinner = new UpDown(&window);
    Spinner() {
        spinner->setBuddy(box);
        spinner->setGeometry(27, 0, 16, 23);
    }
};

TEST(UpDown, ArrowClicksStepTheBuddysNumberWithinItsRange) {
    struct Case {
        const char* text;
        bool up;
        int clicks;
        const char* expected;
    };
    // Text that is no number counts as 0. A number out of range is brought to the limit before the
    // step, so 300 goes down to 49, not 299, and up stays at 50. Five clicks up from 48 stop at
    // 50.
    const Case cases[] = {
        {"0", true, 1, "1"},      {"0", false, 1, "-1"},     {"48", true, 5, "50"},
        {"-48", false, 5, "-50"}, {"50", true, 1, "50"},     {"-50", false, 1, "-50"},
        {"", true, 1, "1"},       {"abc", false, 1, "-1"},   {" 7 ", true, 1, "8"},
        {"300", true, 1, "50"},   {"-300", false, 1, "-50"}, {"300", false, 1, "49"},
    };
    for (const Case& c : cases) {
        Spinner s;
        s.box->setText(QString::fromLatin1(c.text));
        QToolButton* arrow = c.up ? s.spinner->upButton() : s.spinner->downButton();
        for (int i = 0; i < c.clicks; ++i)
            QTest::mouseClick(arrow, Qt::LeftButton);
        EXPECT_EQ(s.box->text().toStdString(), c.expected)
            << "from \"" << c.text << "\" " << (c.up ? "up" : "down") << " x" << c.clicks;
    }
}

TEST(UpDown, ArrowKeysStepItWhenItHasTheFocusButItsButtonsTakeNone) {
    Spinner s;
    s.box->setText(QStringLiteral("0"));
    // The key events go straight to the spinner, so the window need not be shown: 0, 1, 2, then
    // back to 1.
    QTest::keyClick(s.spinner, Qt::Key_Up);
    QTest::keyClick(s.spinner, Qt::Key_Up);
    QTest::keyClick(s.spinner, Qt::Key_Down);
    EXPECT_EQ(s.box->text(), QStringLiteral("1"));
    EXPECT_EQ(s.spinner->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(s.spinner->upButton()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(s.spinner->downButton()->focusPolicy(), Qt::NoFocus);
}

TEST(UpDown, ShowsItsFocusOverItsArrows) {
    Spinner s;
    s.window.show();
    // hasFocus() is true only in an active window, so the focus checks below have to wait for
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.window));
    s.box->setFocus();
    const QImage unfocused = s.spinner->grab().toImage();
    s.spinner->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(s.spinner->hasFocus());
    EXPECT_NE(s.spinner->grab().toImage(), unfocused);
    s.box->setFocus();
    // Drawing without focus must give the first picture again, so the difference above comes from
    // the focus and leaves no trace.
    EXPECT_EQ(s.spinner->grab().toImage(), unfocused);
}

} // namespace
} // namespace talvira
