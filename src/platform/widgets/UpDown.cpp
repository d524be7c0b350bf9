#include "platform/widgets/UpDown.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace talvira {
namespace {

QToolButton* makeArrow(QWidget* parent, Qt::ArrowType arrow, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setArrowType(arrow);
    button->setFocusPolicy(Qt::NoFocus);
    // Holding an arrow keeps stepping, as a spinner's arrows do.
    button->setAutoRepeat(true);
    return button;
}

// The arrows cover the whole spinner, so its focus is drawn by a frame laid over them: a ring
// in the highlight colour, as a focused text box shows it (a style's own focus rectangle is a
// faint dotted line or nothing at all after a click).
class FocusFrame : public QWidget {
public:
    explicit FocusFrame(QWidget* spinner) : QWidget(spinner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 2, 2);
    }
};

} // namespace

UpDown::UpDown(QWidget* parent)
    : QWidget(parent), m_up(makeArrow(this, Qt::UpArrow, QStringLiteral("up"))),
      m_down(makeArrow(this, Qt::DownArrow, QStringLiteral("down"))),
      m_focusFrame(new FocusFrame(this)) {
    setFocusPolicy(Qt::StrongFocus);
    connect(m_up, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

void UpDown::setBuddy(QLineEdit* buddy) {
    if (m_buddy)
        disconnect(m_buddy, nullptr, this, nullptr);
    m_buddy = buddy;
    // Typed or stepped, a new number is the spinner's new value.
    if (m_buddy)
        connect(m_buddy, &QLineEdit::textChanged, this, &UpDown::announceValue);
}

int UpDown::value() const {
    if (!m_buddy)
        return 0;
    bool ok = false;
    const int current = m_buddy->text().trimmed().toInt(&ok);
    return ok ? std::clamp(current, kMin, kMax) : 0;
}

void UpDown::setValue(int value) {
    if (m_buddy)
        m_buddy->setText(QString::number(std::clamp(value, kMin, kMax)));
}

void UpDown::stepBy(int steps) {
    // A text out of range is pulled into it by the step, never stepped further out.
    setValue(value() + steps);
}

void UpDown::announceValue() {
    QAccessibleValueChangeEvent event(this, value());
    QAccessible::updateAccessibility(&event);
}

void UpDown::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        stepBy(1);
        break;
    case Qt::Key_Down:
        stepBy(-1);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void UpDown::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int upHeight = height() / 2;
    m_up->setGeometry(0, 0, width(), upHeight);
    m_down->setGeometry(0, upHeight, width(), height() - upHeight);
    m_focusFrame->setGeometry(rect());
}

void UpDown::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    m_focusFrame->show();
    m_focusFrame->raise();
}

void UpDown::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    m_focusFrame->hide();
}

} // namespace talvira
