#pragma once

#include <QPlainTextEdit>

class QMimeData;

namespace talvira {

// The multi-line text box of the window. Qt 6.4's text control reads the first format of a
// pasted or dropped source without checking that there is one, and an empty clipboard or
// primary selection on X (a fresh login, nothing selected) is exactly such a source: pasting
// it would end the process and lose the typed text. A source with no formats holds nothing to
// insert, so the box refuses it. Window thread only.
class TextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

} // namespace talvira
