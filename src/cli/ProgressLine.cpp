/*
 * Turns a save's figures into one line of text and limits how often that line is redrawn; nothing
 * here writes to a terminal. The caller asks due() with its clock and, on a yes, prints what
 * text() returns. Only the time of the last drawing is kept between calls.
 */
#include "cli/ProgressLine.h"

#include <algorithm>
#include <cmath>

namespace talvira {
namespace {

// Rounds to whole seconds and takes negatives as zero: 59.6 gives 1:00, and 3725 gives 1:02:05.
QString duration(double seconds) {
    const qint64 total = std::llround(std::max(0.0, seconds));
    if (total >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(total / 3600)
            .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(total % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

bool ProgressLine::due(qint64 nowMs) {
    // A negative time means that nothing was drawn yet, so the first call is due at once.
    if (m_lastDrawMs >= 0 && nowMs - m_lastDrawMs < kMinRedrawMs)
        return false;
    m_lastDrawMs = nowMs;
    return true;
}

QString ProgressLine::text(const QString& input, double textFraction, double audioSeconds,
                           double elapsedSeconds, int width) {
    textFraction = std::clamp(textFraction, 0.0, 1.0);
    const QString speed = elapsedSeconds > 0
                              ? QString::number(audioSeconds / elapsedSeconds, 'f', 1) +
                                    QStringLiteral("x real time")
                              : QStringLiteral("-x real time");
    // Assumes the rest goes at the pace so far: a quarter spoken in 30 s leaves 30 * 0.75 / 0.25 =
    // 90 s, shown as 1:30.
    const QString left = textFraction > 0
                             ? duration(elapsedSeconds * (1 - textFraction) / textFraction)
                             : QStringLiteral("-:--");
    // Rounded down, so 100% appears only once the fraction is really 1.
    const QString figures = QStringLiteral("  %1%  %2 audio  %3  %4 left")
                                .arg(int(std::floor(textFraction * 100)), 3)
                                .arg(duration(audioSeconds), speed, left);
    // The last column stays free: a terminal that wraps there would move the cursor on.
    const qsizetype room = width > 0 ? width - 1 - figures.size() : input.size();
    if (room >= input.size())
        return input + figures;
    // Four columns hold the dots and one character; a room of 10 keeps the name's last 7.
    if (room >= 4)
        return QStringLiteral("...") + input.right(room - 3) + figures;
    return (input + figures).left(std::max(0, width - 1));
}

} // namespace talvira
