// Long use of the real window: a 1 MB text spoken to a private sound server's null sink with
// every event logged, for several minutes, sampling the process's memory and clicking a check
// box now and then (as a user would: click() emits what a mouse click does) to see that the
// window answers.
//   soak [SECONDS=240] [quiet|lines]   quiet: events not logged, to tell the log's share;
//                                      lines: one sentence a line instead of one paragraph
// Prints figures; needs pulseaudio and parec (it starts its own server).

#include "app/MainWindow.h"
#include "platform/widgets/CommonDialog.h"
#include "platform/widgets/MessageBoxes.h"
#include "resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <malloc.h>
#include <optional>

using namespace talvira;

namespace {

class CountingBoxes final : public MessageBoxes {
public:
    void show(const QString& text, const QString&, Icon) override {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    }
};

class NoFiles final : public FileDialogAsker {
public:
    std::optional<FileDialogAnswer> ask(const FileDialogRequest&) override { return std::nullopt; }
};

double rssMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// A private PulseAudio server with a null sink, as the tests use, and a recording of its
// monitor so the sink plays in real time.
class PrivateServer {
public:
    bool start() {
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_server.setProcessEnvironment(env);
        m_server.start(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
             QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
             QStringLiteral("--realtime=no"), QStringLiteral("-L"),
             QStringLiteral("module-null-sink sink_name=soak_null"), QStringLiteral("-L"),
             QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket)});
        if (!m_server.waitForStarted(5000))
            return false;
        const QString address = QStringLiteral("unix:") + socket;
        qputenv("PULSE_SERVER", address.toLocal8Bit());
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            QProcess info;
            info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            if (info.waitForFinished(2000) && info.exitCode() == 0)
                break;
            QThread::msleep(50);
        }
        // Redirected before the start: set afterwards, the recording piled up unread in the
        // process object's buffer, some 170 kB a second of the soak's own growth.
        m_monitor.setStandardOutputFile(QProcess::nullDevice());
        m_monitor.start(QStringLiteral("parec"),
                        {QStringLiteral("--latency-msec=10"), QStringLiteral("-d"),
                         QStringLiteral("soak_null.monitor")});
        return m_server.state() == QProcess::Running;
    }
    ~PrivateServer() {
        m_monitor.kill();
        m_monitor.waitForFinished(2000);
        m_server.terminate();
        if (!m_server.waitForFinished(3000))
            m_server.kill();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_monitor;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 240;
    talviraInitResources();
    PrivateServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start pulseaudio\n");
        return 1;
    }

    CountingBoxes boxes;
    NoFiles asker;
    auto window = std::make_unique<MainWindow>(MainWindow::Seams{&boxes, &asker});
    if (!window->Form_Load())
        return 1;
    window->show();
    auto* text = window->findChild<QPlainTextEdit*>(QStringLiteral("MainTxtBox"));
    auto* log = window->findChild<QPlainTextEdit*>(QStringLiteral("DebugTxtBox"));
    auto* events = window->findChild<QCheckBox*>(QStringLiteral("chkShowEvents"));
    auto* punct = window->findChild<QCheckBox*>(QStringLiteral("chkSpFlagNLPSpeakPunc"));
    auto* speak = window->findChild<QPushButton*>(QStringLiteral("SpeakBtn"));
    auto* stop = window->findChild<QPushButton*>(QStringLiteral("StopBtn"));
    const bool quiet = argc > 2 && QByteArray(argv[2]) == "quiet";
    const bool lines = argc > 2 && QByteArray(argv[2]) == "lines";
    if (!quiet)
        events->click();

    QString big;
    for (int i = 0; big.size() < 1024 * 1024; ++i)
        big += QStringLiteral("Sentence number %1 of a long text that goes on and on.%2")
                   .arg(i)
                   .arg(lines ? QStringLiteral("\n") : QStringLiteral(" "));
    text->setPlainText(big);
    const double rssBeforeSpeak = rssMb();
    speak->click();

    qsizetype logMax = 0;
    QObject::connect(log, &QPlainTextEdit::textChanged, log, [&] {
        logMax = std::max<qsizetype>(logMax, log->document()->characterCount() - 1);
    });
    double rssWarm = 0, rssEnd = 0, rssPeak = 0, trimmedWarm = 0, trimmedEnd = 0;
    int clicks = 0, answered = 0, restarts = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double rss = rssMb();
        const qint64 s = clock.elapsed() / 1000;
        if (rssWarm == 0 && s >= 20) {
            rssWarm = rss;
            malloc_trim(0);
            trimmedWarm = rssMb();
        }
        if (s >= 20)
            rssPeak = std::max(rssPeak, rss);
        rssEnd = rss;
        const bool before = punct->isChecked();
        punct->click();
        ++clicks;
        answered += punct->isChecked() != before;
        if (!stop->isEnabled()) { // the text ended early: go on speaking it
            ++restarts;
            speak->click();
        }
        if (s >= seconds) {
            // Memory the allocator merely keeps cached is handed back before the last sample.
            malloc_trim(0);
            trimmedEnd = rssMb();
            app.quit();
        }
    });
    sampler.start();
    app.exec();
    // Closed while it still speaks, as a user would.
    window->close();
    window.reset();

    std::printf("soak-seconds: %d s\n", seconds);
    std::printf("soak-text: %.2f MB\n", big.toUtf8().size() / 1048576.0);
    std::printf("soak-rss-before-speak: %.1f MB\n", rssBeforeSpeak);
    std::printf("soak-rss-after-warmup: %.1f MB\n", rssWarm);
    std::printf("soak-rss-peak: %.1f MB\n", rssPeak);
    std::printf("soak-rss-growth: %.1f MB (goal flat)\n", rssEnd - rssWarm);
    std::printf("soak-rss-growth-after-trim: %.1f MB (goal flat)\n", trimmedEnd - trimmedWarm);
    std::printf("soak-events-logged: %s\n", quiet ? "no" : "yes");
    std::printf("soak-log-max: %lld characters (goal <= 64000 plus one line)\n",
                static_cast<long long>(logMax));
    std::printf("soak-clicks-answered: %d of %d (goal all)\n", answered, clicks);
    std::printf("soak-speak-restarts: %d (goal 0)\n", restarts);
    return 0;
}
