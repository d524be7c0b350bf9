/*
 * Qt asks the factory here for an interface by class name and object. Sliders and UpDown spinners
 * get one built here; other keys go to a helper or back to Qt as null. The two built here share a
 * base that turns a tool's request into step or moveTo, which the derived class carries out on the
 * widget. A change asked for while the widget is disabled is dropped, but its value can still be
 * read. Qt keeps the first interface it makes for an object, which is why the factory must be
 * installed before that.
 */
#include "platform/widgets/AccessibleControls.h"

#include "platform/widgets/AccessibleLists.h"
#include "platform/widgets/AccessibleTexts.h"
#include "platform/widgets/TextBox.h"
#include "platform/widgets/UpDown.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QSlider>
#include <QToolButton>

namespace talvira {
namespace {

// The value part shared by the two: the number as text, and the step actions.
class AccessibleRange : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    using QAccessibleWidget::QAccessibleWidget;

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Qt finds the value part through this call, not a C++ cast. The cast before the return
        // matters: the void pointer must address the value base, which is not where the object
        // starts.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value)
            return currentValue().toString();
        return QAccessibleWidget::text(type);
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            names << increaseAction() << decreaseAction();
        return names;
    }
    void doAction(const QString& name) override {
        // Checked again because a tool may hold action names it read before the widget was
        // disabled.
        if (!widget()->isEnabled())
            return;
        if (name == increaseAction())
            step(1);
        else if (name == decreaseAction())
            step(-1);
        else
            QAccessibleWidget::doAction(name);
    }
    void setCurrentValue(const QVariant& value) override {
        if (widget()->isEnabled())
            moveTo(qRound(value.toDouble()));
    }

protected:
    virtual void step(int direction) = 0;
    virtual void moveTo(int value) = 0;
};

class AccessibleSlider final : public AccessibleRange {
public:
    explicit AccessibleSlider(QSlider* slider) : AccessibleRange(slider, QAccessible::Slider) {}

    QVariant currentValue() const override { return slider()->value(); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    // The amount SliderSingleStepAdd and SliderSingleStepSub move by, so the step a tool is told
    // matches step().
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    QSlider* slider() const { return static_cast<QSlider*>(object()); }
    // The arrow keys' action, and the thumb dragged to a place: both are the user's moves.
    void step(int direction) override {
        slider()->triggerAction(direction > 0 ? QAbstractSlider::SliderSingleStepAdd
                                              : QAbstractSlider::SliderSingleStepSub);
    }
    // Qt clamps the position to the slider's range and, with tracking on, triggers SliderMove,
    // which emits actionTriggered; setValue would not.
    void moveTo(int value) override { slider()->setSliderPosition(value); }
};

class AccessibleUpDown final : public AccessibleRange {
public:
    explicit AccessibleUpDown(UpDown* spinner) : AccessibleRange(spinner, QAccessible::SpinBox) {}

    QVariant currentValue() const override { return spinner()->value(); }
    QVariant maximumValue() const override { return UpDown::kMax; }
    QVariant minimumValue() const override { return UpDown::kMin; }
    QVariant minimumStepSize() const override { return 1; }

private:
    UpDown* spinner() const { return static_cast<UpDown*>(object()); }
    // A click on the arrow itself, so a tool's step is the user's click.
    void step(int direction) override {
        (direction > 0 ? spinner()->upButton() : spinner()->downButton())->click();
    }
    void moveTo(int value) override { spinner()->setValue(value); }
};

// Qt tries the object's own class name, then its base classes, so a QSlider subclass reaches the
// first branch too.
QAccessibleInterface* accessibleControl(const QString& key, QObject* object) {
    if (key == QLatin1String("QSlider")) {
        if (auto* slider = qobject_cast<QSlider*>(object))
            return new AccessibleSlider(slider);
    }
    if (key == QLatin1String(UpDown::staticMetaObject.className())) {
        if (auto* spinner = qobject_cast<UpDown*>(object))
            return new AccessibleUpDown(spinner);
    }
    if (key == QLatin1String(TextBox::staticMetaObject.className()))
        return accessibleReadOnlyText(object);
    if (key == QLatin1String("QComboBox"))
        return accessibleList(object);
    // Qt's own interface serves a list's popup; its entries' picks are made to count.
    if (key == QLatin1String("QComboBoxListView"))
        pickByToolsInPopup(object);
    // Null is no failure: Qt goes on to its other factories and the base class names.
    return nullptr;
}

} // namespace

void installAccessibleControls() {
    // The comma drops installFactory's void result and yields true; the static runs it on the
    // first call only.
    static const bool installed = (QAccessible::installFactory(accessibleControl), true);
    (void)installed;
}

} // namespace talvira
