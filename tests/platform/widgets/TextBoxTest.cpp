#include "platform/widgets/TextBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <functional>

namespace talvira {
namespace {

// A text of `chars` characters with what a plain-text round trip would change: no-break
// spaces, line separators inside a paragraph, tabs and paragraph breaks.
QString textOf(qsizetype chars, QChar mark) {
    const QString unit = QStringLiteral("one\u00a0two\u2028three\tfour ") + mark + u'\n';
    QString text;
    while (text.size() < chars)
        text += unit;
    return text;
}

void paste(TextBox& box, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
}

// Each big paste replaces the whole text: past the bound, the history is started again before
// the next paste, so it never holds more than the bound and the last replaced text.
TEST(TextBox, BigPastesKeepTheTextAndBoundTheUndoHistory) {
    TextBox box;
    box.show();
    const qsizetype big = TextBox::kUndoHistoryChars + 1000;
    box.setPlainText(QStringLiteral("typed by hand"));
    QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    paste(box, textOf(big, u'1'));
    const QString firstRaw = box.document()->toRawText();
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    paste(box, textOf(big, u'2'));

    // The paste that went past the bound can still be undone, back to the first.
    box.undo();
    EXPECT_EQ(box.document()->toRawText(), firstRaw);
    box.redo();
    const QString secondRaw = box.document()->toRawText();

    // The next paste starts a new history: the text, every character as it was, stays, and the
    // paste replaces the selection made before it.
    QTextCursor selection(box.document());
    selection.setPosition(4);
    selection.setPosition(7, QTextCursor::KeepAnchor);
    box.setTextCursor(selection);
    paste(box, QStringLiteral("TWO"));
    QString expected = secondRaw;
    expected.replace(4, 3, QStringLiteral("TWO"));
    EXPECT_EQ(box.document()->toRawText(), expected);
    EXPECT_EQ(box.textCursor().position(), 7);

    // That paste is undoable; the big ones before it are forgotten.
    box.undo();
    EXPECT_EQ(box.document()->toRawText(), secondRaw);
    EXPECT_FALSE(box.document()->isUndoAvailable());
}

// Small edits never reach the bound: the whole history stays.
TEST(TextBox, SmallPastesKeepTheirWholeHistory) {
    TextBox box;
    box.show();
    box.setPlainText(QStringLiteral("start"));
    QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
        paste(box, textOf(1000, QChar(u'a' + i)));
    }
    for (int i = 0; i < 20; ++i)
        box.undo();
    EXPECT_EQ(box.toPlainText(), QStringLiteral("start"));
}

// However a run too long to wrap at words comes in or goes, the box wraps anywhere exactly while
// its text holds one, and leaves shaping out then unless a character of the text needs it; the
// text stays every character it was given, and a paste is one undo step.
TEST(TextBox, WrapsAnywhereAndLeavesShapingOutOnlyWhileTheTextHoldsALongRun) {
    const QString run(TextBox::kLongRun, u'x');
    const QString prose = QStringLiteral("Words wrap at their ends.\n").repeated(100);
    const QString arabic = QStringLiteral("\u0645\u0631\u062d\u0628\u0627 ");
    enum Shaping { Shaped, Unshaped };
    struct Case {
        const char* name;
        QString before;
        std::function<void(TextBox&)> change;
        QString after;
        Shaping shaping;
    };
    const auto set = [](const QString& text) {
        return [text](TextBox& box) { box.setPlainText(text); };
    };
    const auto pasteAll = [](const QString& text) {
        return [text](TextBox& box) {
            QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
            paste(box, text);
        };
    };
    const auto pasteAtEnd = [](const QString& text) {
        return [text](TextBox& box) {
            box.moveCursor(QTextCursor::End);
            paste(box, text);
        };
    };
    const Case cases[] = {
        {"set over an empty box", QString(), set(run), run, Unshaped},
        {"set over prose", prose, set(run + prose), run + prose, Unshaped},
        {"prose set over a run", run, set(prose), prose, Shaped},
        {"emptied, then set", run,
         [&](TextBox& b) {
             b.setPlainText(QString());
             b.setPlainText(prose + run);
         },
         prose + run, Unshaped},
        {"set with Arabic beside it", QString(), set(arabic + run), arabic + run, Shaped},
        {"set with an emoji beside it", QString(), set(QStringLiteral("\U0001F600 ") + run),
         QStringLiteral("\U0001F600 ") + run, Shaped},
        {"pasted into an empty box", QString(), pasteAll(run), run, Unshaped},
        // Shaping stays for the text that was there.
        {"pasted after prose", prose, pasteAtEnd(QStringLiteral("\r\n") + run), prose + u'\n' + run,
         Shaped},
        {"Arabic pasted after it", run, pasteAtEnd(arabic), run + arabic, Shaped},
        {"prose pasted over a run", run + prose, pasteAll(prose), prose, Shaped},
        {"grown by a paste", QString(TextBox::kLongRun - 1, u'x'), pasteAtEnd(QStringLiteral("x")),
         run, Unshaped},
        {"cut by a space typed into it", run,
         [](TextBox& b) {
             QTextCursor at(b.document());
             at.setPosition(TextBox::kLongRun / 2);
             b.setTextCursor(at);
             QTest::keyClick(&b, Qt::Key_Space);
         },
         run.first(TextBox::kLongRun / 2) + u' ' + run.sliced(TextBox::kLongRun / 2), Shaped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextBox box;
        box.show();
        box.setPlainText(c.before);
        c.change(box);
        EXPECT_EQ(box.toPlainText(), c.after);
        const bool anywhere = c.after.contains(run);
        EXPECT_EQ(box.wordWrapMode(),
                  anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
        EXPECT_EQ((box.font().styleStrategy() & QFont::PreferNoShaping) != 0,
                  c.shaping == Unshaped);
        if (box.document()->isUndoAvailable()) {
            box.undo();
            EXPECT_EQ(box.toPlainText(), c.before);
        }
    }
}

} // namespace
} // namespace talvira
