#pragma once

class QObject;
class QAccessibleInterface;

namespace talvira {

// The interface of a read-only multi-line box (the log): readable and selectable as any text,
// and no editable text at all, so an assistive tool cannot rewrite what typing may not (Qt's
// own interface edits the document directly, whatever the box allows). Null for any other
// object. Window thread only.
QAccessibleInterface* accessibleReadOnlyText(QObject* object);

} // namespace talvira
