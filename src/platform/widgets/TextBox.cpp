#include "platform/widgets/TextBox.h"

#include "platform/widgets/FocusRingStyle.h"
#include "platform/widgets/FreedMemory.h"

#include <QAccessible>
#include <QEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace talvira {

namespace {

bool holdsSomething(const QMimeData* source) {
    return source && !source->formats().isEmpty();
}

bool hasLongRun(const QString& text) {
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run >= TextBox::kLongRun)
            return true;
    }
    return false;
}

// Whether a block from first up to and including last holds a long run.
bool blocksHaveLongRun(QTextBlock block, const QTextBlock& last) {
    for (; block.isValid(); block = block.next()) {
        if (block.length() > TextBox::kLongRun && hasLongRun(block.text()))
            return true;
        if (block == last)
            break;
    }
    return false;
}

} // namespace

TextBox::TextBox(QWidget* parent) : QPlainTextEdit(parent) {
    // Emitted before the changed text is laid out, so the new mode applies to it.
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) {
                m_historyRemoved += removed;
                chooseWrap(position, added);
                keepLongLayouts(position, added);
            });
    // A new text (setPlainText) starts a new history.
    connect(document(), &QTextDocument::modificationChanged, this, [this] {
        if (!document()->isUndoAvailable() && !document()->isRedoAvailable())
            m_historyRemoved = 0;
    });
}

bool TextBox::forgetHistoryPastBound() {
    if (m_historyRemoved <= kUndoHistoryChars)
        return false;
    // The document keeps removed text in its buffer even with its history cleared or turned
    // off; only a new text gives it back. The raw text keeps every character as it is (the plain
    // text would turn no-break spaces into spaces), and the selection the paste replaces and the
    // place in the text stay where they were.
    const QTextCursor before = textCursor();
    const int anchor = before.anchor();
    const int position = before.position();
    const int top = verticalScrollBar()->value();
    const int left = horizontalScrollBar()->value();
    setPlainText(document()->toRawText());
    QTextCursor after(document());
    after.setPosition(anchor);
    after.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(after);
    verticalScrollBar()->setValue(top);
    horizontalScrollBar()->setValue(left);
    m_historyRemoved = 0;
    return true;
}

void TextBox::chooseWrap(int position, int added) {
    const QTextDocument* doc = document();
    // An empty box wraps nothing: it keeps the wrap for the text that comes next, which
    // setPlainText has set in it already.
    if (doc->isEmpty())
        return;
    // Removing a space joins two runs, so the block at the change counts also without text
    // added.
    bool anywhere = blocksHaveLongRun(doc->findBlock(position), doc->findBlock(position + added));
    // Text went away or was replaced: the run that made the box wrap anywhere may be gone.
    if (!anywhere && m_anywhere)
        anywhere = blocksHaveLongRun(doc->firstBlock(), doc->lastBlock());
    setWrapAnywhere(anywhere);
}

void TextBox::setWrapAnywhere(bool anywhere) {
    if (anywhere == m_anywhere)
        return;
    m_anywhere = anywhere;
    setWordWrapMode(anywhere ? QTextOption::WrapAnywhere
                             : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void TextBox::keepLongLayouts(int position, int added) {
    const QTextDocument* doc = document();
    const QTextBlock last = doc->findBlock(position + added);
    for (QTextBlock block = doc->findBlock(position); block.isValid(); block = block.next()) {
        if (QTextLayout* layout = block.layout())
            layout->setCacheEnabled(block.length() >= kKeptLayoutLength);
        if (block == last)
            break;
    }
}

void TextBox::setPlainText(const QString& text) {
    const bool anywhere = hasLongRun(text);
    if (anywhere != m_anywhere) {
        // Changed on an empty box, the wrap lays nothing out: neither the old text (which,
        // holding a long run, would take minutes to wrap at words) nor the new one twice.
        clear();
        setWrapAnywhere(anywhere);
    }
    QPlainTextEdit::setPlainText(text);
}

void TextBox::changeEvent(QEvent* event) {
    // Assistive tools get a read-only box's interface or an editable one by what the box is
    // when first asked: a change drops the one made before.
    if (event->type() == QEvent::ReadOnlyChange) {
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(this))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
    QPlainTextEdit::changeEvent(event);
}

void TextBox::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(viewport());
        FocusRingStyle::drawFocusRing(&painter, viewport()->rect(), palette());
    }
}

// The ring goes round the whole view, not only where the caret is repainted.
void TextBox::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    viewport()->update();
}

void TextBox::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    viewport()->update();
}

bool TextBox::canInsertFromMimeData(const QMimeData* source) const {
    return holdsSomething(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void TextBox::insertFromMimeData(const QMimeData* source) {
    if (!holdsSomething(source) || !(textInteractionFlags() & Qt::TextEditable))
        return;
    const bool forgot = forgetHistoryPastBound();
    // Qt takes a source that offers Markdown first as Markdown; anything else as its plain
    // text, which goes in here as typing puts it in (one undo step, at the caret or over the
    // selection) once the wrap it needs is set, without the copy of it in a document of its
    // own that Qt builds first.
    if (source->formats().constFirst() == QLatin1String("text/markdown")) {
        QPlainTextEdit::insertFromMimeData(source);
    } else if (const QString text = source->text(); !text.isNull()) {
        if (!m_anywhere && hasLongRun(text))
            setWrapAnywhere(true);
        insertPlainText(text);
        ensureCursorVisible();
    }
    if (forgot)
        returnFreedMemory();
}

} // namespace talvira
