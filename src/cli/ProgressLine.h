#pragma once

#include <QString>

namespace talvira {

// The one line a save redraws on a terminal: the input, how much of its text is spoken, how
// much audio that made, how fast against real time, and how long the rest will take.
class ProgressLine {
public:
    static constexpr qint64 kMinRedrawMs = 100;

    // Whether a line is due at nowMs (at most one each kMinRedrawMs); a yes counts as drawn.
    bool due(qint64 nowMs);
    // Within width columns (0: any), so that a redraw never wraps: a long input name gives
    // way first, from its start.
    static QString text(const QString& input, double textFraction, double audioSeconds,
                        double elapsedSeconds, int width = 0);

private:
    qint64 m_lastDrawMs = -1;
};

} // namespace talvira
