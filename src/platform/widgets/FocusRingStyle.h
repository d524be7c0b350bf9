#pragma once

#include <QProxyStyle>

namespace talvira {

// A slider style that rings the slider with a 2-pixel frame in the palette's highlight colour
// while it has the focus: the application's style shows a slider's focus as a faint tint of
// its handle, or not at all. Everything else is the application's style. Set it on the slider
// with QWidget::setStyle; it must outlive the slider. Window thread only.
class FocusRingStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit FocusRingStyle(QObject* parent = nullptr);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;

    // Draws the ring inside rect; also used by the text boxes.
    static void drawFocusRing(QPainter* painter, const QRect& rect, const QPalette& palette);
};

} // namespace talvira
