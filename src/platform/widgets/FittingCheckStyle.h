#pragma once

#include <QProxyStyle>

namespace talvira {

// A check box style for a box lower than the style's own check square: the square shrinks to
// fit inside the box with a pixel to spare above and below, and the focus frame stays inside
// the box, so neither is cut off at its bottom edge. Everything else is the application's
// style. Set it on the box with QWidget::setStyle; it must outlive the box. Window thread only.
class FittingCheckStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit FittingCheckStyle(QObject* parent = nullptr);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
};

} // namespace talvira
