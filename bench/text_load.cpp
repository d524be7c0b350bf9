// How long the window stops answering, and how soon the text is on screen, when a long text
// comes into the main box: a one-line file of 1,000,000 letters, one of a megabyte of Arabic
// letters and a 10 MB text of ordinary prose, each opened with the File menu's command and
// pasted, then spoken with its words highlighted (on the private sound server's null sink).
// Run it plain and under tests/support/with-accessibility-bridge (Qt's accessibility bridge
// on, as it is while a screen reader runs): a screen reader's user must not wait longer.

#include "BenchUtil.h"
#include "BenchWindow.h"
#include "MonitorRecorder.h"
#include "PulseServer.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// The longest time the event loop did not run a 2 ms timer, and when the main box first
// painted, while an operation and what it leaves to the event loop run.
struct Stall {
    double longestMs = 0, shownMs = -1;
};

class PaintWatch final : public QObject {
public:
    QElapsedTimer* clock = nullptr;
    double paintedMs = -1;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && paintedMs < 0 && clock)
            paintedMs = bench::msSince(*clock);
        return false;
    }
};

Stall measure(QPlainTextEdit* box, const std::function<void()>& operation, double forMs = 1000) {
    PaintWatch watch;
    box->viewport()->installEventFilter(&watch);
    QElapsedTimer clock;
    double last = 0, longest = 0;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = bench::msSince(clock);
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    watch.clock = &clock;
    tick.start();
    QTimer::singleShot(0, operation);
    // forMs after the operation, or a second after its stall, whatever is later.
    while (bench::msSince(clock) < std::max(forMs, longest + 1000.0))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    box->viewport()->removeEventFilter(&watch);
    return {longest, watch.paintedMs};
}

void report(const char* name, const Stall& s) {
    std::printf("%s_longest_stall: %.0f ms (goal < 100)\n", name, s.longestMs);
    std::printf("%s_text_shown: %.0f ms (goal < 1000)\n", name, s.shownMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    talvira::test::PulseServer::ensure();
    // An idle null sink sleeps in long blocks; a recording of its monitor keeps it playing.
    talvira::test::MonitorRecorder awake;
    bench::Window window;
    if (!window.start()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    if (qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
        QElapsedTimer wait;
        wait.start();
        while (!QAccessible::isActive() && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::printf("accessibility_bridge: %s\n", QAccessible::isActive() ? "on" : "off");
    window.main->activateWindow();
    auto* box = window.find<QPlainTextEdit>("MainTxtBox");
    box->setFocus();

    QTemporaryDir dir;
    const QString line = QString(1000000, QLatin1Char('a'));
    QString prose;
    while (prose.size() < 10 * 1000 * 1000)
        prose += bench::wordsOfText(1700) + QLatin1Char('\n');
    // A megabyte of Arabic letters (two bytes each): a script the box must shape.
    const QString arabic = QString(500000, QChar(0x0628));
    const std::pair<const char*, const QString*> texts[] = {
        {"line_1mb", &line}, {"arabic_line_1mb", &arabic}, {"prose_10mb", &prose}};
    for (const auto& [name, text] : texts) {
        const QString path = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".txt"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text->toUtf8()) < 0)
            return 1;
        file.close();

        box->setPlainText(QString());
        report((std::string("open_") + name).c_str(),
               measure(box, [&] { window.runFileCommand("menuFileOpenText", path); }));
        box->setPlainText(QString());
        QGuiApplication::clipboard()->setText(*text);
        report((std::string("paste_") + name).c_str(), measure(box, [&] { box->paste(); }));

        // Three seconds of speech with its words highlighted; shown is the first word's.
        auto* speak = window.find<QPushButton>("SpeakBtn");
        const Stall spoken = measure(
            box, [&] { speak->click(); }, 3000);
        std::printf("speak_%s_longest_stall: %.0f ms (goal < 100)\n", name, spoken.longestMs);
        std::printf("speak_%s_word_highlighted: %s\n", name,
                    box->textCursor().hasSelection() ? "yes" : "no");
        window.find<QPushButton>("StopBtn")->click();
        QElapsedTimer stop;
        stop.start();
        while (!speak->isEnabled() || window.find<QPushButton>("StopBtn")->isEnabled()) {
            if (stop.elapsed() > 10000)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    return 0;
}
