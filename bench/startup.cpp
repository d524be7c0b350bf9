// Cold start of Talvira to its window's first paint, side by side with a minimal Qt 6 window
// program (startup_minimal), each run as a fresh process. Runs alternate between the two.
//   startup [RUNS]      prints the two medians and their ratio
//   startup --child     what one run of Talvira is: the program's own start-up, then quit
// Headless unless QT_QPA_PLATFORM says otherwise; the sound server is whatever the
// environment points at (none answering is the quick case for the device list).

#include "FirstPaint.h"

#include "app/NuvaloMain.h"
#include "platform/speech/SpVoice.h"
#include "resources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int runChild(int argc, char** argv) {
    // As the program's own main does.
    talvira::SpVoice::prestartEngine();
    QApplication app(argc, argv);
    talviraInitResources();
    std::setlocale(LC_ALL, "");
    talvira::NuvaloMain window;
    if (!window.Form_Load())
        return 1;
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}

// Milliseconds from starting the program to its "painted" line; negative on failure.
double timeOneStart(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    QByteArray out;
    while (!out.contains("painted\n")) {
        if (!process.waitForReadyRead(30000))
            return -1;
        out += process.readAllStandardOutput();
    }
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!process.waitForFinished(30000))
        process.kill();
    process.waitForFinished();
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child")
        return runChild(argc, argv);

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const QString self = QCoreApplication::applicationFilePath();
    const QString minimal =
        QCoreApplication::applicationDirPath() + QStringLiteral("/startup_minimal");

    // One untimed run of each warms the file cache, so both are measured alike.
    timeOneStart(self, {QStringLiteral("--child")});
    timeOneStart(minimal, {});
    std::vector<double> talvira, baseline;
    for (int i = 0; i < runs; ++i) {
        const double t = timeOneStart(self, {QStringLiteral("--child")});
        const double b = timeOneStart(minimal, {});
        if (t < 0 || b < 0) {
            std::fprintf(stderr, "a run did not reach its first paint\n");
            return 1;
        }
        talvira.push_back(t);
        baseline.push_back(b);
    }
    const double t = median(talvira), b = median(baseline);
    std::printf("startup-talvira: %.1f ms (median of %d)\n", t, runs);
    std::printf("startup-minimal-qt: %.1f ms (median of %d)\n", b, runs);
    std::printf("startup-ratio: %.2f (goal <= 1.5)\n", t / b);
    return 0;
}
