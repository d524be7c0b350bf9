// Start-up as the user sees it: exec of the built talvira program, of its controls made with
// plain Qt widgets and nothing else (startup_plain), and of a bare Qt 6 Widgets window of the
// same size (startup_minimal), to the window mapped, to its first pixels and to its first
// complete frame, on a private Xvfb server with a live private sound server. The X server
// reports drawing to the window through DAMAGE, and only then are its pixels read (XGetImage),
// so the measuring costs the server and the program nothing while they work; the frame is
// complete at the last change of pixels before 300 ms with none. Runs alternate between the
// three programs.
//   startup [RUNS=25]; STARTUP_PROGRAM and STARTUP_BASELINE put other programs on either side
//   (an older build as the baseline weighs a change in the same minutes)
// Needs Xvfb with DAMAGE, and pulseaudio (it starts both).

#include "PulseServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The middle half of the runs, lowest to highest: on a shared machine the spread says how far
// one median can be trusted against another.
std::string middleHalf(std::vector<double> values, int decimals = 1) {
    std::sort(values.begin(), values.end());
    const size_t quarter = (values.size() - 1) / 4;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f-%.*f", decimals, values[quarter], decimals,
                  values[values.size() - 1 - quarter]);
    return text;
}

// A private X server on a free display number, gone with this object.
class PrivateX {
public:
    bool start() {
        for (int n = 90; n < 110; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            m_display = QStringLiteral(":%1").arg(n);
            m_server.start(QStringLiteral("Xvfb"),
                           {m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
            if (!m_server.waitForStarted(5000))
                return false;
            for (int i = 0; i < 200; ++i) {
                if ((m_x = XOpenDisplay(m_display.toLocal8Bit().constData())))
                    return true;
                QThread::msleep(25);
            }
            m_server.kill();
            m_server.waitForFinished();
        }
        return false;
    }
    ~PrivateX() {
        if (m_x)
            XCloseDisplay(m_x);
        m_server.terminate();
        if (!m_server.waitForFinished(3000))
            m_server.kill();
    }
    Display* x() const { return m_x; }
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
    Display* m_x = nullptr;
};

struct Run {
    double mapped = -1;
    std::vector<double> changes; // each read that found new pixels, from the start
};

// Blocks until x has an event or the deadline passes; false at the deadline.
bool waitForEvent(Display* x, Clock::time_point deadline) {
    while (!XPending(x)) {
        const double left = msBetween(Clock::now(), deadline);
        if (left <= 0)
            return false;
        pollfd fd{ConnectionNumber(x), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left) + 1);
    }
    return true;
}

// Waits for a top-level window to be mapped on x (events of the root's children).
std::optional<Window> waitForMap(Display* x, Clock::time_point deadline) {
    while (waitForEvent(x, deadline)) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect)
            return event.xmap.window;
    }
    return std::nullopt;
}

std::vector<char> pixelsOf(Display* x, Window w) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, w, &attributes))
        return {};
    XImage* image = XGetImage(x, w, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::vector<char> data(image->data, image->data + static_cast<size_t>(image->bytes_per_line) *
                                                          static_cast<size_t>(image->height));
    XDestroyImage(image);
    return data;
}

// From the map on: each report of drawing to w is answered by one read of its pixels, and the
// times of the reports whose read found new pixels are returned once 300 ms pass with none.
std::vector<Clock::time_point> pixelChanges(Display* x, Window w, int damageEvent,
                                            Clock::time_point mapped, Clock::time_point giveUp) {
    const Damage damage = XDamageCreate(x, w, XDamageReportNonEmpty);
    std::vector<char> last = pixelsOf(x, w); // after the create: no drawing falls between
    std::vector<Clock::time_point> changes;
    auto changed = mapped;
    for (;;) {
        const auto settled = std::min(changed + std::chrono::milliseconds(300), giveUp);
        if (!waitForEvent(x, settled))
            break;
        XEvent event;
        XNextEvent(x, &event);
        if (event.type != damageEvent + XDamageNotify)
            continue;
        const auto reported = Clock::now();
        XDamageSubtract(x, damage, None, None); // the next drawing reports anew
        std::vector<char> now = pixelsOf(x, w);
        if (now != last) {
            changed = reported;
            changes.push_back(reported);
            last = std::move(now);
        }
    }
    // Not destroyed here: this server refuses XDamageDestroy on it (BadDamage) while it still
    // reports and subtracts; it goes with the window when the program exits.
    return changes;
}

Run timeOneStart(Display* x, int damageEvent, const QString& program,
                 const QProcessEnvironment& env) {
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, True); // drop what earlier runs left
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    Run run;
    const auto t0 = Clock::now();
    process.start(program, {});
    if (process.waitForStarted(10000)) {
        if (const std::optional<Window> w = waitForMap(x, t0 + std::chrono::seconds(30))) {
            const auto mapped = Clock::now();
            run.mapped = msBetween(t0, mapped);
            for (const auto& changed :
                 pixelChanges(x, *w, damageEvent, mapped, t0 + std::chrono::seconds(30)))
                run.changes.push_back(msBetween(t0, changed));
        }
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    return run;
}

// One program's starts, run after run.
struct Series {
    const char* name;
    QString program;
    std::vector<double> mapped = {}, firstPixels = {}, frame = {}, changes = {};

    bool add(const Run& run) {
        if (run.mapped < 0)
            return false;
        mapped.push_back(run.mapped);
        firstPixels.push_back(run.changes.empty() ? run.mapped : run.changes.front());
        // No change after the map: the window was complete when it was mapped.
        frame.push_back(run.changes.empty() ? run.mapped : run.changes.back());
        changes.push_back(static_cast<double>(run.changes.size()));
        return true;
    }
    void print(int runs) const {
        const auto figure = [&](const char* what, const std::vector<double>& values) {
            std::printf("startup-%s-%s: %.1f ms (median of %d; middle half %s ms)\n", name, what,
                        median(values), runs, middleHalf(values).c_str());
        };
        figure("mapped", mapped);
        figure("first-pixels", firstPixels);
        figure("first-frame", frame);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    talvira::test::PulseServer::ensure();
    PrivateX x;
    if (!x.start()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    int damageEvent = 0, damageError = 0;
    int major = 1, minor = 1;
    if (!XDamageQueryExtension(x.x(), &damageEvent, &damageError) ||
        !XDamageQueryVersion(x.x(), &major, &minor)) {
        std::fprintf(stderr, "the X server has no DAMAGE extension\n");
        return 1;
    }
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    const QString dir = QCoreApplication::applicationDirPath();
    // Either side can be another build, to weigh a change against the build before it in the
    // same minutes: STARTUP_PROGRAM for talvira, STARTUP_BASELINE for the bare window.
    const auto programOr = [](const char* variable, const QString& fallback) {
        const QString given = qEnvironmentVariable(variable);
        return given.isEmpty() ? fallback : given;
    };
    // The window's controls in plain Qt widgets stand between the two: the toolkit's own cost
    // of this window, against which Talvira's own work shows.
    Series talvira{"talvira", programOr("STARTUP_PROGRAM", dir + QStringLiteral("/talvira"))};
    Series plain{"plain-qt", dir + QStringLiteral("/startup_plain")};
    Series minimal{"minimal-qt",
                   programOr("STARTUP_BASELINE", dir + QStringLiteral("/startup_minimal"))};
    Series* const all[] = {&talvira, &plain, &minimal};

    // One untimed run of each warms the file cache, so all are measured alike.
    for (Series* series : all)
        timeOneStart(x.x(), damageEvent, series->program, env);
    for (int i = 0; i < runs; ++i) {
        for (Series* series : all) {
            if (!series->add(timeOneStart(x.x(), damageEvent, series->program, env))) {
                std::fprintf(stderr, "a run of %s did not show its window\n", series->name);
                return 1;
            }
        }
    }
    for (const Series* series : all)
        series->print(runs);
    // More than one means the window came up in steps (a list filled after the first paint):
    // the first complete frame is then the last of them.
    std::printf("startup-pixel-changes: %.0f talvira, %.0f plain Qt, %.0f minimal (info; median "
                "per start)\n",
                median(talvira.changes), median(plain.changes), median(minimal.changes));
    std::printf("startup-ratio-mapped: %.2f (info)\n",
                median(talvira.mapped) / median(minimal.mapped));
    std::printf("startup-ratio: %.2f (goal <= 1.5; to the first complete frame)\n",
                median(talvira.frame) / median(minimal.frame));
    // Each run against the reference's run beside it: the load of the moment cancels out.
    const auto pairedRatio = [](const char* name, const Series& a, const Series& b,
                                const char* what) {
        std::vector<double> paired;
        for (size_t i = 0; i < a.frame.size(); ++i)
            paired.push_back(a.frame[i] / b.frame[i]);
        std::printf("%s: %.2f (info; %s: median of the runs' own ratios, middle half %s)\n", name,
                    median(paired), what, middleHalf(paired, 2).c_str());
    };
    pairedRatio("startup-ratio-paired", talvira, minimal, "talvira against the bare window");
    pairedRatio("startup-plain-qt-ratio", plain, minimal,
                "the same controls in plain Qt against the bare window");
    pairedRatio("startup-ratio-to-plain-qt", talvira, plain,
                "talvira against its controls in plain Qt");
    return 0;
}
