#include "platform/widgets/TextBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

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

} // namespace
} // namespace talvira
