// The cost of writing event lines to the activity log as it grows through 100,000 lines:
// the first and the last 10,000 should cost the same, since the size rule keeps the log
// bounded and a line never copies or lays out the whole log. Offscreen, real widgets, the
// event loop run after each line as it is when events arrive from the voice.

#include "monitor/ActivityLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* showEventsCheckBox = new QCheckBox(QStringLiteral("жараён"), &window);
    auto* logBox = new QPlainTextEdit(&window);
    logBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    logBox->setFixedSize(521, 128);
    layout->addWidget(showEventsCheckBox);
    layout->addWidget(logBox);
    window.show();
    showEventsCheckBox->setChecked(true);

    talvira::ActivityLog log(logBox, showEventsCheckBox);
    constexpr int kLines = 100000;
    constexpr int kBlock = 10000;

    struct Figures {
        double firstMs = 0, lastMs = 0;
    };
    // One pass of kLines event lines; withEventLoop also lets the box lay out and paint after
    // each line, as it does between two events of the voice.
    auto pass = [&](bool withEventLoop) {
        log.Clear();
        Figures f;
        QElapsedTimer timer;
        for (int i = 0; i < kLines; ++i) {
            if (i % kBlock == 0)
                timer.start();
            log.LogVoiceEvent({QStringLiteral("Viseme"), QStringLiteral("StreamNum=1"),
                               QStringLiteral("StreamPos=") + QString::number(qint64(i) * 441),
                               QStringLiteral("Duration=85"), QStringLiteral("VisemeType=19"),
                               QStringLiteral("Feature=0"),
                               QStringLiteral("VisemeId=") + QString::number(i % 22)});
            if (withEventLoop)
                QCoreApplication::processEvents();
            if (i % kBlock == kBlock - 1) {
                const double ms = double(timer.nsecsElapsed()) / 1e6;
                if (i < kBlock)
                    f.firstMs = ms;
                if (i >= kLines - kBlock)
                    f.lastMs = ms;
            }
        }
        return f;
    };

    const Figures shown = pass(true);
    std::printf("log-append-first-10k: %.1f ms\n", shown.firstMs);
    std::printf("log-append-last-10k: %.1f ms\n", shown.lastMs);
    std::printf("log-append-ratio: %.2f (goal <= 1.2)\n", shown.lastMs / shown.firstMs);
    // The log's own share, without the box's painting.
    const Figures own = pass(false);
    std::printf("log-append-only-first-10k: %.1f ms\n", own.firstMs);
    std::printf("log-append-only-last-10k: %.1f ms\n", own.lastMs);
    std::printf("log-append-only-ratio: %.2f (goal <= 1.2)\n", own.lastMs / own.firstMs);
    std::printf("log-size-at-end: %lld characters (goal <= 64000 + one line)\n",
                static_cast<long long>(log.text().size()));
    return 0;
}
