#include "platform/widgets/AccessibleLists.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTimer>
#include <QVariant>

namespace talvira {
namespace {

QComboBox* listOfPopup(QObject* view) {
    // The popup's view sits in the list's private container.
    for (QObject* o = view ? view->parent() : nullptr; o; o = o->parent()) {
        if (auto* list = qobject_cast<QComboBox*>(o))
            return list->view() == view ? list : nullptr;
    }
    return nullptr;
}

class AccessibleList final : public QAccessibleWidget {
public:
    explicit AccessibleList(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {
        // The user's changes; code's are told by its sets (announceListEntry).
        QObject::connect(list, &QComboBox::currentIndexChanged, list,
                         [list] { announceListEntry(list); });
    }

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value || type == QAccessible::Description)
            return list()->currentText();
        return QAccessibleWidget::text(type);
    }

    // The popup list is the one child, as in Qt's own interface.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == list()->view() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction())
            return;
        if (list()->view()->isVisible())
            list()->hidePopup();
        else if (list()->isEnabled())
            list()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* list() const { return static_cast<QComboBox*>(object()); }
};

// A tool's pick selects a row of the popup's view without making it current (Qt's entry
// interface toggles the row's selection; its table interface selects the row); the user's
// hover and arrow keys move the current row and its selection together. So a selection that
// no move of the current row followed in the same turn is a tool's pick.
class ToolPickWatcher final : public QObject {
public:
    ToolPickWatcher(QComboBox* list, QAbstractItemView* view) : QObject(view), m_list(list) {
        QItemSelectionModel* selection = view->selectionModel();
        connect(selection, &QItemSelectionModel::selectionChanged, this,
                [this](const QItemSelection& selected) {
                    if (selected.isEmpty())
                        return;
                    m_selectedAlone = true;
                    QTimer::singleShot(0, this, &ToolPickWatcher::pickIfAlone);
                });
        connect(selection, &QItemSelectionModel::currentChanged, this,
                [this] { m_selectedAlone = false; });
    }

private:
    void pickIfAlone() {
        if (!m_selectedAlone || !m_list)
            return;
        m_selectedAlone = false;
        const QModelIndexList rows = m_list->view()->selectionModel()->selectedRows();
        if (rows.size() != 1 || !m_list->isEnabled())
            return;
        const int row = rows.first().row();
        if (!(m_list->model()->flags(rows.first()) & Qt::ItemIsEnabled))
            return;
        // As a click on the entry: the entry is taken, the popup closes, the list activates.
        m_list->setCurrentIndex(row);
        if (m_list->view()->isVisible())
            m_list->hidePopup();
        emit m_list->activated(row);
        emit m_list->textActivated(m_list->itemText(row));
    }

    QPointer<QComboBox> m_list;
    bool m_selectedAlone = false;
};

} // namespace

QAccessibleInterface* accessibleList(QObject* object) {
    auto* list = qobject_cast<QComboBox*>(object);
    if (!list || list->isEditable())
        return nullptr;
    return new AccessibleList(list);
}

void pickByToolsInPopup(QObject* object) {
    auto* view = qobject_cast<QAbstractItemView*>(object);
    QComboBox* list = listOfPopup(view);
    constexpr const char* kWatched = "talviraToolPicksWatched";
    if (!list || view->property(kWatched).toBool())
        return;
    view->setProperty(kWatched, true);
    new ToolPickWatcher(list, view);
}

void announceListEntry(QComboBox* list) {
    QAccessibleEvent changed(list, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.4's bridge sends the object's own path as the new description, which a screen
    // reader cannot speak (Orca fails on it), so the change is sent again as AT-SPI defines it:
    // on the bridge's own connection, from the object's path, with the description's text.
    if (!QAccessible::isActive())
        return;
    QDBusConnection bridge(QStringLiteral("a11y"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    if (!bridge.isConnected() || !iface)
        return;
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/") +
                         QString::number(QAccessible::uniqueId(iface));
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"));
    signal.setArguments({QStringLiteral("accessible-description"), 0, 0,
                         QVariant::fromValue(QDBusVariant(iface->text(QAccessible::Description))),
                         QVariant::fromValue(QVariantMap())});
    bridge.send(signal);
#endif
}

} // namespace talvira
