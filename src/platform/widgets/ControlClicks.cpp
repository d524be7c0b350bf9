/*
 * Keeps a control's click handler in a dynamic property on the control itself, so no separate
 * table has to be kept in step with the widgets. The setters change the value with the control's
 * signals blocked and then call click, which looks the property up and runs the handler before the
 * setter returns. With no handler registered, the value still changes and nothing runs.
 */
#include "platform/widgets/ControlClicks.h"

#include "platform/widgets/AccessibleLists.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QString>
#include <QVariant>

#include <stdexcept>

namespace talvira::ControlClicks {
namespace {

constexpr const char* kHandlerProperty = "talviraClickHandler";

struct Handler {
    std::function<void()> run;
};

} // namespace
} // namespace talvira::ControlClicks

// The macro specialises a Qt template, so it must stand at global scope.
Q_DECLARE_METATYPE(std::shared_ptr<talvira::ControlClicks::Handler>)

namespace talvira::ControlClicks {

void setHandler(QWidget* control, std::function<void()> handler) {
    auto h = std::make_shared<Handler>(Handler{std::move(handler)});
    control->setProperty(kHandlerProperty, QVariant::fromValue(h));
}

void click(QWidget* control) {
    const QVariant v = control->property(kHandlerProperty);
    if (!v.isValid())
        return;
    // Copy: the handler may replace itself.
    const auto h = v.value<std::shared_ptr<Handler>>();
    if (h && h->run)
        h->run();
}

void setListIndex(QComboBox* list, int index) {
    const int before = list->currentIndex();
    {
        const QSignalBlocker blocker(list);
        list->setCurrentIndex(index);
    }
    // Blocked signals leave assistive tools uninformed of the new entry.
    if (list->currentIndex() != before)
        announceListEntry(list);
    // Setting entry 2 on a list already at 2 announces nothing but still gets here.
    click(list);
}

void setListText(QComboBox* list, const QString& text) {
    // Of several entries with the same text, the first is taken.
    const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        throw std::invalid_argument("The list has no entry \"" + text.toStdString() + "\"");
    setListIndex(list, index);
}

void setCheckValue(QCheckBox* box, int value) {
    // Any nonzero value means checked, so 2 on a checked box runs nothing.
    const bool checked = value != 0;
    if (box->isChecked() == checked)
        return;
    {
        const QSignalBlocker blocker(box);
        box->setChecked(checked);
    }
    click(box);
}

} // namespace talvira::ControlClicks
