/*
 * Drives the activity log through its append, event and clear calls and checks two copies of its
 * content: the log's own text, with CR LF line ends, and the box that shows it, where a break is a
 * plain line feed. An append first drops a fixed count of characters from the front if the text is
 * already past the threshold, then adds label, detail and CR LF. A cut is counted in the log's
 * characters, not the box's, so several tests end by comparing the two copies. Others cover the
 * caret, scrolling, refused typing and the switch for event lines.
 */
#include "MonitorFixture.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

namespace talvira::test {
namespace {

class ActivityLogTest : public MonitorFixture {
protected:
    // What the widget must show for the log's true text.
    static QString shown(QString text) {
        // The pairs must go first: replacing single CRs first would turn CR LF into two line feeds
        // and show an empty line too many.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        return text;
    }
    void expectWidgetMatchesLog() { EXPECT_EQ(logBox->toPlainText(), shown(log.text())); }
};

TEST_F(ActivityLogTest, CutsOldestCharactersOnlyStrictlyPastThreshold) {
    struct Case {
        int length;
        bool cut;
    };
    for (const Case c : {Case{64000, false}, Case{64001, true}}) {
        SCOPED_TRACE(c.length);
        log.Clear();
        // One long line, then a short one, to make exactly c.length characters.
        log.AppendLogLine(QString(c.length - 5, u'a'), QString());
        // The long line takes c.length - 3 characters with its CR LF and this one takes 3. Even in
        // the longer case the text is 63998 before this append, so no cut comes early.
        log.AppendLogLine(QStringLiteral("b"), QString());
        ASSERT_EQ(log.text().size(), c.length);
        const QString before = log.text();

        log.AppendLogLine(QStringLiteral("new "), QStringLiteral("line"));

        // The cut is decided on the length before the append: 64000 is left whole, while 64001
        // loses its first kCut characters, and the new line is added after that.
        const QString kept = c.cut ? before.mid(ActivityLog::kCut) : before;
        EXPECT_EQ(log.text(), kept + QStringLiteral("new line\r\n"));
        expectWidgetMatchesLog();
    }
}

TEST_F(ActivityLogTest, CutsOncePerLineHoweverLongTheLog) {
    log.AppendLogLine(QString(200000, u'x'), QString());
    log.AppendLogLine(QStringLiteral("a"), QString());
    // The first append finds an empty log and cuts nothing. The second finds 200002 characters,
    // takes kCut off once although the rest is still far past the threshold, and adds 3.
    EXPECT_EQ(log.text().size(), 200002 - ActivityLog::kCut + 3);
    expectWidgetMatchesLog();
}

TEST_F(ActivityLogTest, CutBetweenCrAndLfLeavesALoneLf) {
    // The first line's CR is character 10240, its LF character 10241.
    log.AppendLogLine(QString(ActivityLog::kCut - 1, u'a'), QString());
    log.AppendLogLine(QString(60000, u'b'), QString());
    // The log now holds 10241 + 60002 = 70243 characters, so this append cuts 10240 of them: the
    // 10239 letters and the CR, but not the LF.
    log.AppendLogLine(QStringLiteral("next"), QString());

    EXPECT_TRUE(log.text().startsWith(QStringLiteral("\nbbb")));
    EXPECT_TRUE(log.text().endsWith(QStringLiteral("bbb\r\nnext\r\n")));
    expectWidgetMatchesLog();
    // The box holds CR LF as one break, so it must lose just 10239 characters where the log loses
    // 10240.
    EXPECT_TRUE(logBox->toPlainText().startsWith(QStringLiteral("\nbbb")));
}

TEST_F(ActivityLogTest, WidgetStaysInStepThroughManyCuts) {
    // Lines of many lengths, some with breaks of their own, so cuts fall everywhere.
    for (int i = 0; i < 6000; ++i) {
        QString label = QString(i % 97, QChar(u'а' + i % 20));
        if (i % 13 == 0)
            label += QStringLiteral("\r\n");
        // Breaks can meet: at i = 323 this CR and the LF below are both added and form one CR LF,
        // while at i = 221 the CR follows a CR LF and stands alone.
        if (i % 17 == 0)
            label += u'\r';
        if (i % 19 == 0)
            label += u'\n';
        log.AppendLogLine(label, QString::number(i));
    }
    // A line here has at most 96 letters, 4 break characters, 4 digits and its CR LF, 106 in all,
    // so the text passes the threshold by less than 200 before the next append cuts it.
    EXPECT_LE(log.text().size(), ActivityLog::kThreshold + 200);
    expectWidgetMatchesLog();
}

TEST_F(ActivityLogTest, EmptyLabelAndDetailWriteCrLfAlone) {
    log.AppendLogLine(QStringLiteral("Гапир"), QString());
    log.AppendLogLine(QString(), QString());
    log.AppendLogLine(QStringLiteral("Speak Error: "), QStringLiteral("no voice"));
    EXPECT_EQ(log.text(), QStringLiteral("Гапир\r\n\r\nSpeak Error: no voice\r\n"));
    expectWidgetMatchesLog();
}

TEST_F(ActivityLogTest, WritingReplacesTheUsersSelectionWithTheCaretAtTheEnd) {
    log.AppendLogLine(QStringLiteral("first line"), QString());
    log.AppendLogLine(QStringLiteral("second line"), QString());
    QTextCursor selection(logBox->document());
    // The selection lies inside the first line. The append must drop it without losing the
    // selected characters, so the log is expected whole below.
    selection.setPosition(2);
    selection.setPosition(8, QTextCursor::KeepAnchor);
    logBox->setTextCursor(selection);

    log.AppendLogLine(QStringLiteral("third"), QString());

    const QTextCursor caret = logBox->textCursor();
    EXPECT_FALSE(caret.hasSelection());
    EXPECT_TRUE(caret.atEnd());
    EXPECT_EQ(log.text(), QStringLiteral("first line\r\nsecond line\r\nthird\r\n"));
}

TEST_F(ActivityLogTest, KeepsTheNewestLineInView) {
    logBox->setGeometry(0, 0, 300, 100);
    window.show();
    for (int i = 0; i < 300; ++i)
        log.AppendLogLine(QStringLiteral("line "), QString::number(i));
    // Without something to scroll, the checks below would pass even if the box never followed its
    // text.
    ASSERT_GT(logBox->verticalScrollBar()->maximum(), 0);
    // The newest line and the caret's empty line under it lie inside the viewport.
    QTextCursor newest(logBox->document()->findBlockByNumber(299));
    // Blocks count from 0, so 299 is the last written line. The 300 lines come to 2890 characters,
    // far below the threshold, so no cut has shifted the numbers.
    ASSERT_EQ(newest.block().text(), QStringLiteral("line 299"));
    const QRect viewport = logBox->viewport()->rect();
    EXPECT_TRUE(viewport.contains(logBox->cursorRect(newest)));
    EXPECT_TRUE(viewport.contains(logBox->cursorRect()));
}

TEST_F(ActivityLogTest, RefusesTyping) {
    window.show();
    log.AppendLogLine(QStringLiteral("kept"), QString());
    logBox->setFocus();
    QTest::keyClicks(logBox, QStringLiteral("typed"));
    QTest::keyClick(logBox, Qt::Key_Return);
    QTest::keyClick(logBox, Qt::Key_Backspace);
    // Select all and Delete would empty an editable box in one go, whatever the single keys before
    // did.
    QTest::keyClick(logBox, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(logBox, Qt::Key_Delete);
    EXPECT_EQ(logBox->toPlainText(), QStringLiteral("kept\n"));
    EXPECT_EQ(log.text(), QStringLiteral("kept\r\n"));
    EXPECT_TRUE(logBox->isReadOnly());
}

TEST_F(ActivityLogTest, EventLinesOnlyWhileTheSwitchIsChecked) {
    const QStringList fields{QStringLiteral("Суз"), QStringLiteral("Нукта=0")};
    struct Case {
        Qt::CheckState state;
        bool written;
    };
    showEventsCheckBox->setTristate(true);
    for (const Case c :
         {Case{Qt::Unchecked, false}, Case{Qt::PartiallyChecked, false}, Case{Qt::Checked, true}}) {
        SCOPED_TRACE(int(c.state));
        log.Clear();
        showEventsCheckBox->setCheckState(c.state);
        log.LogVoiceEvent(fields);
        // Written in each of the three states, this line shows that the switch holds back event
        // lines and nothing else.
        log.AppendLogLine(QStringLiteral("Stop"), QString());
        const QString event = QStringLiteral("  Event: Суз, Нукта=0\r\n");
        EXPECT_EQ(log.text(), (c.written ? event : QString()) + QStringLiteral("Stop\r\n"));
    }
}

TEST_F(ActivityLogTest, ClearEmptiesLogAndBox) {
    log.AppendLogLine(QStringLiteral("x"), QStringLiteral("y"));
    log.Clear();
    EXPECT_TRUE(log.text().isEmpty());
    EXPECT_TRUE(logBox->toPlainText().isEmpty());
    log.AppendLogLine(QStringLiteral("z"), QString());
    EXPECT_EQ(log.text(), QStringLiteral("z\r\n"));
    expectWidgetMatchesLog();
}

} // namespace
} // namespace talvira::test
