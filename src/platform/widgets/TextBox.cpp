#include "TextBox.h"

#include <QMimeData>

namespace talvira {

namespace {

bool holdsSomething(const QMimeData* source) {
    return source && !source->formats().isEmpty();
}

} // namespace

TextBox::TextBox(QWidget* parent) : QPlainTextEdit(parent) {}

bool TextBox::canInsertFromMimeData(const QMimeData* source) const {
    return holdsSomething(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void TextBox::insertFromMimeData(const QMimeData* source) {
    if (holdsSomething(source))
        QPlainTextEdit::insertFromMimeData(source);
}

} // namespace talvira
