#pragma once

class QObject;
class QComboBox;
class QAccessibleInterface;

namespace talvira {

// A drop-down list as assistive tools meet it: named by its label (Qt names a list by its
// entry on Linux, and a screen reader then has no value to say), its current entry as its
// value and its description (which Orca says after the list's name and role), and every change
// of entry told as a change of description, which a screen reader speaks while the list has the
// focus. Null for any
// other object and for an editable list. Window thread only.
QAccessibleInterface* accessibleList(QObject* object);

// Makes a pick by an assistive tool in a list's entries (an entry's Toggle action, a row
// selected through the popup's table) pick the entry as a click does: the entry becomes the
// list's and the list's activation runs. object is a list's popup view; anything else is
// left alone. Idempotent.
void pickByToolsInPopup(QObject* object);

// Tells assistive tools that the list shows another entry. Code sets lists with signals
// blocked, so those sets call this; the user's changes are told by the list's interface.
void announceListEntry(QComboBox* list);

} // namespace talvira
