/*
 * Lets assistive tools read, select, locate and scroll the text of a read-only TextBox without a
 * way to change it. Offsets run from 0 to characterCount(), and those from a tool are clamped
 * before they reach a cursor or the string. Caret and selection changes are made on a copy of the
 * box's cursor and take effect when setTextCursor hands it back. No text is cached here, so
 * answers follow the document as it grows.
 */
#include "platform/widgets/AccessibleTexts.h"

#include "platform/widgets/TextBox.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace talvira {
namespace {

class AccessibleReadOnlyText final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleReadOnlyText(QPlainTextEdit* box)
        : QAccessibleWidget(box, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Only reading is offered: a request for the editable text interface falls through to
        // QAccessibleWidget, which has none.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The role given in the constructor is EditableText, so these flags are what tells a tool
        // that typing is not possible.
        s.readOnly = true;
        s.editable = false;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value)
            return box()->toPlainText();
        return QAccessibleWidget::text(type);
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        const QTextCursor c = box()->textCursor();
        if (index == 0 && c.hasSelection()) {
            *start = c.selectionStart();
            *end = c.selectionEnd();
        }
    }
    int selectionCount() const override { return box()->textCursor().hasSelection() ? 1 : 0; }
    // The box holds one selection, so adding one replaces the old.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index != 0)
            return;
        QTextCursor c = box()->textCursor();
        c.clearSelection();
        box()->setTextCursor(c);
    }
    void setSelection(int index, int start, int end) override {
        if (index != 0)
            return;
        QTextCursor c = box()->textCursor();
        // The first call moves anchor and caret together, the second only the caret. Start 7 and
        // end 3 select the same text as 3 and 7, but leave the caret at 3.
        c.setPosition(clamped(start));
        c.setPosition(clamped(end), QTextCursor::KeepAnchor);
        box()->setTextCursor(c);
    }
    int cursorPosition() const override { return box()->textCursor().position(); }
    void setCursorPosition(int position) override {
        QTextCursor c = box()->textCursor();
        c.setPosition(clamped(position));
        box()->setTextCursor(c);
    }
    QString text(int start, int end) const override {
        const QString all = box()->toPlainText();
        start = qBound(0, start, int(all.size()));
        // A negative end means the end of the text. Start is clamped first so that it can be the
        // lower bound here: for "hello", (1, -1) gives "ello" and (4, 2) gives an empty string.
        end = end < 0 ? int(all.size()) : qBound(start, end, int(all.size()));
        return all.mid(start, end - start);
    }
    // QTextDocument counts a closing paragraph separator even when empty, so "abc" counts 4 there
    // and 3 here.
    int characterCount() const override { return box()->document()->characterCount() - 1; }
    QRect characterRect(int offset) const override {
        QTextCursor c(box()->document());
        c.setPosition(clamped(offset));
        QRect r = box()->cursorRect(c);
        // cursorRect is as thin as the caret, so the average character width stands in for the
        // real one.
        r.setWidth(box()->fontMetrics().averageCharWidth());
        return QRect(box()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = box()->viewport()->mapFromGlobal(point);
        if (!box()->viewport()->rect().contains(local))
            return -1;
        return box()->cursorForPosition(local).position();
    }
    void scrollToSubstring(int start, int end) override {
        // Brings the range into view and leaves the caret where the user put it.
        const QTextCursor kept = box()->textCursor();
        QTextCursor c(box()->document());
        // End first, then start: if the range does not fit the view, its start is what stays
        // visible.
        c.setPosition(clamped(end));
        box()->setTextCursor(c);
        box()->ensureCursorVisible();
        c.setPosition(clamped(start));
        box()->setTextCursor(c);
        box()->ensureCursorVisible();
        // Putting the user's cursor back may scroll to it, so the scroll positions are read before
        // and restored after.
        const int h = box()->horizontalScrollBar()->value();
        const int v = box()->verticalScrollBar()->value();
        box()->setTextCursor(kept);
        box()->horizontalScrollBar()->setValue(h);
        box()->verticalScrollBar()->setValue(v);
    }
    QString attributes(int offset, int* start, int* end) const override {
        // One run without attributes of its own: the whole text.
        (void)offset;
        *start = 0;
        *end = characterCount();
        return QString();
    }

private:
    QPlainTextEdit* box() const { return static_cast<QPlainTextEdit*>(object()); }
    // The upper bound is included, as a caret may stand after the last character: with "abc", 9
    // becomes 3. QTextCursor ignores a position outside the document.
    int clamped(int offset) const { return qBound(0, offset, characterCount()); }
};

} // namespace

QAccessibleInterface* accessibleReadOnlyText(QObject* object) {
    auto* box = qobject_cast<TextBox*>(object);
    // Tested only when the interface is created; one already made stays in use if the box's
    // read-only setting changes later.
    if (!box || !box->isReadOnly())
        return nullptr;
    return new AccessibleReadOnlyText(box);
}

} // namespace talvira
