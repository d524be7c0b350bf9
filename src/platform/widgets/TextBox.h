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
// costs time in proportion to the text.
//
// While it has the focus, the box is ringed with a 2-pixel frame in the highlight colour: the
// caret alone is too little to find it by.
class TextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    // Runs from this length on make the box wrap anywhere.
    static constexpr int kLongRun = 1000;

    explicit TextBox(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void chooseWrap(int position, int added);
    bool m_anywhere = false;
};

} // namespace talvira
