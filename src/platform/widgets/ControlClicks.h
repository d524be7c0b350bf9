#pragma once

#include <QString>
#include <functional>

class QWidget;
class QComboBox;
class QCheckBox;

namespace talvira {

// Setting a list's selection or a check box's value from code runs that control's Click
// handler at once, nested in the code that set it. Qt does not do this, so every such set in
// the program goes through these helpers. Window thread only.
namespace ControlClicks {

// Registers the Click handler of a list or check box (one per control).
void setHandler(QWidget* control, std::function<void()> handler);
// Runs the registered handler, if any.
void click(QWidget* control);

// Selects entry index with signals blocked, then runs the handler (on every set).
void setListIndex(QComboBox* list, int index);
// Selects the entry whose text is exactly text, then runs the handler. Throws
// std::invalid_argument when no entry has that text.
void setListText(QComboBox* list, const QString& text);
// Sets the value (0 or 1) with signals blocked; runs the handler only when it changed.
void setCheckValue(QCheckBox* box, int value);

} // namespace ControlClicks
} // namespace talvira
