/*
 * Lets the base style paint the slider in full, then strokes a frame over it when the option's
 * state carries the focus flag.
 */
#include "platform/widgets/FocusRingStyle.h"

#include <QPainter>
#include <QStyleOptionComplex>

namespace talvira {

FocusRingStyle::FocusRingStyle(QObject* parent) {
    // QProxyStyle's constructors take a base style, not a parent.
    setParent(parent);
}

void FocusRingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_Slider && (option->state & State_HasFocus))
        drawFocusRing(painter, option->rect, option->palette);
}

void FocusRingStyle::drawFocusRing(QPainter* painter, const QRect& rect, const QPalette& palette) {
    painter->save();
    // Two pixels wide at any scale; the highlight stands out from both light and dark windows.
    QPen pen(palette.color(QPalette::Active, QPalette::Highlight), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->setRenderHint(QPainter::Antialiasing, false);
    // The pen reaches one pixel to either side of its path, so the inset keeps the stroke within
    // rect.
    painter->drawRect(QRectF(rect).adjusted(1, 1, -1, -1));
    painter->restore();
}

} // namespace talvira
