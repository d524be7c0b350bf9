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

// Whether Qt draws every character of text as it would shaped: scripts whose letters neither
// join, reorder nor take marks, and no character outside the Basic Multilingual Plane (emoji
// sequences and flags are made by shaping).
bool drawsWithoutShaping(QStringView text) {
    for (const QChar c : text) {
        if (c.isSurrogate())
            return false;
        switch (c.script()) {
        case QChar::Script_Common:
        case QChar::Script_Latin:
        case QChar::Script_Greek:
        case QChar::Script_Cyrillic:
        case QChar::Script_Armenian:
        case QChar::Script_Georgian:
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Bopomofo:
            break;
        default:
            return false;
        }
    }
    return true;
}

// Whether every block from first up to and including last passes test.
template <typename Test> bool allBlocks(QTextBlock block, const QTextBlock& last, Test test) {
    for (; block.isValid(); block = block.next()) {
        if (!test(block))
            return false;
        if (block == last)
            break;
    }
    return true;
}

bool blocksHaveLongRun(const QTextBlock& first, const QTextBlock& last) {
    return !allBlocks(first, last, [](const QTextBlock& b) {
        return b.length() <= TextBox::kLongRun || !hasLongRun(b.text());
    });
}

bool blocksDrawWithoutShaping(const QTextBlock& first, const QTextBlock& last) {
    return allBlocks(first, last,
                     [](const QTextBlock& b) { return drawsWithoutShaping(b.text()); });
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
    // setPlainText has set in it already. A text set through setPlainText has its mode.
    if (doc->isEmpty() || m_modeChosen)
        return;
    // Removing a space joins two runs, so the block at the change counts also without text
    // added.
    const QTextBlock first = doc->findBlock(position);
    const QTextBlock last = doc->findBlock(position + added);
    bool anywhere = blocksHaveLongRun(first, last);
    // Text went away or was replaced: the run that made the box wrap anywhere may be gone.
    if (!anywhere && m_anywhere)
        anywhere = blocksHaveLongRun(doc->firstBlock(), doc->lastBlock());
    // Shaping stays off only while nothing that needs it comes in.
    const bool unshaped =
        anywhere && (m_anywhere ? m_unshaped && blocksDrawWithoutShaping(first, last)
                                : blocksDrawWithoutShaping(doc->firstBlock(), doc->lastBlock()));
    setLongRunMode(anywhere, unshaped);
}

void TextBox::setLongRunMode(bool anywhere, bool unshaped) {
    if (anywhere != m_anywhere) {
        m_anywhere = anywhere;
        setWordWrapMode(anywhere ? QTextOption::WrapAnywhere
                                 : QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    if (unshaped != m_unshaped) {
        m_unshaped = unshaped;
        QFont f = font();
        const int others = f.styleStrategy() & ~QFont::PreferNoShaping;
        f.setStyleStrategy(
            QFont::StyleStrategy(unshaped ? others | QFont::PreferNoShaping : others));
        setFont(f);
    }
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
    const bool unshaped = anywhere && drawsWithoutShaping(text);
    if (anywhere != m_anywhere || unshaped != m_unshaped) {
        // Changed on an empty box, the mode lays nothing out: neither the old text (which,
        // holding a long run, would take minutes to wrap at words) nor the new one twice.
        clear();
        setLongRunMode(anywhere, unshaped);
    }
    m_modeChosen = true;
    QPlainTextEdit::setPlainText(text);
    m_modeChosen = false;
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
        if (!m_anywhere && hasLongRun(text)) {
            // Over the whole text the paste is all there will be; into other text, shaping
            // stays on, as that text may need it.
            const QTextCursor at = textCursor();
            const bool whole =
                at.selectionStart() == 0 && at.selectionEnd() == document()->characterCount() - 1;
            setLongRunMode(true, whole && drawsWithoutShaping(text));
        }
        insertPlainText(text);
        ensureCursorVisible();
    }
    if (forgot)
        returnFreedMemory();
}

} // namespace talvira
