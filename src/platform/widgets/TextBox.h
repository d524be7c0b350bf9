#pragma once

#include <QPlainTextEdit>

class QMimeData;

namespace talvira {

// The multi-line text box of the window. Window thread only.
//
// Qt 6.4's text control reads the first format of a pasted or dropped source without checking
// that there is one, and an empty clipboard or primary selection on X (a fresh login, nothing
// selected) is exactly such a source: pasting it would end the process and lose the typed
// text. A source with no formats holds nothing to insert, so the box refuses it.
//
// Wrapping at word boundaries costs Qt time that grows with the square of a run without a
// break opportunity (a million letters: minutes). A run that long is wider than the box and
// broken anywhere in any case, so while the text holds one, the box wraps anywhere, which
// costs time in proportion to the text. Shaping it (harfbuzz) takes half the time of laying
// it out, and draws Latin, Greek, Cyrillic or Chinese letters as they look without it but for
// kerning and ligatures: while the text holds such a run, Qt is asked not to shape scripts
// that do without (QFont::PreferNoShaping), unless something in the text needs shaping to be
// drawn right (Arabic, Hebrew, Indic scripts, combining marks, emoji). A change of either lays
// the whole text out again, so a new text or a paste that brings such a run has them set
// before it goes in: laid out twice, a line of a million letters held the window twice as
// long.
//
// Qt lays a paragraph out whole and, unless told to keep it, drops what it shaped at once:
// every caret blink, repaint and caret move then shaped a paragraph of a million letters
// again (some 25 ms each). A paragraph of kKeptLayoutLength characters or more keeps its
// layout (some 40 bytes a character, which its layout took anyway while it was made).
//
// While it has the focus, the box is ringed with a 2-pixel frame in the highlight colour: the
// caret alone is too little to find it by.
//
// The document keeps every character it was ever given for its undo history, so each paste of
// a large text over another kept the replaced one for good (10 MB pasted five times: 110 MB
// more). The history is bounded by the text it holds that is no longer in the box: once edits
// have removed more than kUndoHistoryChars, the next paste or drop starts it afresh first. The
// box's text is never touched, and the edit that went past the bound can still be undone
// until the next paste.
class TextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    // Runs from this length on make the box wrap anywhere.
    static constexpr int kLongRun = 1000;
    // Removed characters (UTF-16 units, 2 bytes each) the undo history may keep before a paste.
    static constexpr qsizetype kUndoHistoryChars = 2 * 1024 * 1024;
    // Paragraphs from this length on keep their layout between paints.
    static constexpr int kKeptLayoutLength = 64 * 1024;

    explicit TextBox(QWidget* parent = nullptr);

    // As QPlainTextEdit's (which this hides), with the wrap the text needs set first.
    void setPlainText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void chooseWrap(int position, int added);
    void setLongRunMode(bool anywhere, bool unshaped);
    void keepLongLayouts(int position, int added);
    // Starts the undo history afresh once it holds more than the bound; whether it did.
    bool forgetHistoryPastBound();
    bool m_anywhere = false;
    bool m_unshaped = false;
    bool m_modeChosen = false;      // the change under way has its mode set already
    qsizetype m_historyRemoved = 0; // characters removed since the history began
};

} // namespace talvira
