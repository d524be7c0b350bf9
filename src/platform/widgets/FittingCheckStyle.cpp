/*
 * Takes each answer from the base style first and then only narrows it: the indicator size by the
 * widget's height, the check box focus rectangle by the option's rectangle.
 */
#include "platform/widgets/FittingCheckStyle.h"

#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace talvira {

FittingCheckStyle::FittingCheckStyle(QObject* parent) : QProxyStyle() {
    setParent(parent);
}

int FittingCheckStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                   const QWidget* widget) const {
    const int size = QProxyStyle::pixelMetric(metric, option, widget);
    // With a style size of 16, a height of 13 gives 11, and a height of 2 gives 1 rather than 0.
    if ((metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) && widget)
        return std::clamp(widget->height() - 2, 1, size);
    return size;
}

QRect FittingCheckStyle::subElementRect(SubElement element, const QStyleOption* option,
                                        const QWidget* widget) const {
    const QRect rect = QProxyStyle::subElementRect(element, option, widget);
    if (element == SE_CheckBoxFocusRect && option)
        return rect.intersected(option->rect);
    return rect;
}

} // namespace talvira
