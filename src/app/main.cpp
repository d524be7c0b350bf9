#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "platform/speech/voice/SpVoice.h"
#include "resources.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fontconfig/fontconfig.h>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace {

// A helper thread that is waited for however main is left.
struct Helper {
    std::thread thread;
    template <typename F> explicit Helper(F&& work) : thread(std::forward<F>(work)) {}
    ~Helper() { join(); }
    void join() {
        if (thread.joinable())
            thread.join();
    }
};

// The raster painter splits a large fill row-wise over Qt's global thread pool (a window-high
// fill into some eight parts) and waits for the parts. Left to the first frame, its first fills
// would start those threads one by one while the window's thread waits; started beside the
// window's set-up, they are idle and ready when it paints.
void startPaintThreads(QThreadPool* pool) {
    const int threads = std::min(8, pool->maxThreadCount());
    // Each task holds its thread until all have one, so that the pool starts that many. Should
    // the pool be busy with work of Qt's own, they are let go after a while all the same.
    QSemaphore running, release, finished;
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            running.release();
            release.acquire();
            finished.release();
        });
    (void)running.tryAcquire(threads, 1000);
    release.release(threads);
    finished.acquire(threads);
}

} // namespace

int main(int argc, char** argv) {
    // Before anything starts: help, the version and a refused option need no display.
    const talvira::CommandLine commandLine =
        talvira::CommandLine::parse(std::vector<std::string>(argv, argv + argc));
    switch (commandLine.action()) {
    case talvira::CommandLine::Action::ShowHelp:
        std::fputs(talvira::CommandLine::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case talvira::CommandLine::Action::ShowVersion:
        std::fputs(talvira::CommandLine::versionText().toLocal8Bit().constData(), stdout);
        return 0;
    case talvira::CommandLine::Action::Refuse:
        std::fprintf(stderr, "talvira: %s\n%s", commandLine.refusal().toLocal8Bit().constData(),
                     talvira::CommandLine::usageText().toLocal8Bit().constData());
        return 2;
    case talvira::CommandLine::Action::OpenWindow:
        break;
    }
    // The toolkit sees only its own options: a file named like one of them stays a file.
    std::vector<std::string> toolkitArguments = commandLine.toolkitArguments();
    std::vector<char*> toolkitArgv;
    for (std::string& argument : toolkitArguments)
        toolkitArgv.push_back(argument.data());
    toolkitArgv.push_back(nullptr);
    int toolkitArgc = int(toolkitArguments.size());

    // Qt takes the first thread that asks for its thread data for the program's main thread:
    // asked here, it is this one, and the helpers below may use Qt before the application
    // object exists.
    (void)QThread::currentThread();
    // The first control made has the accessibility bridge connect to the session bus, and the
    // window's thread waited for that (with no bus, for an attempt to launch one). Connected
    // here beside the toolkit's start, the bridge finds the connection made: it is shared.
    Helper sessionBus([] { (void)QDBusConnection::sessionBus(); });
    // Reading the font configuration is most of what the first line of text costs: done on a
    // thread of its own it overlaps the toolkit's start, and Qt finds it read.
    Helper fontConfig([] { FcInit(); });
    // The speech worker starts while the toolkit and the window come up.
    talvira::SpVoice::prestartEngine();
    QApplication app(toolkitArgc, toolkitArgv.data());
    QApplication::setApplicationName(QStringLiteral("talvira"));
    QApplication::setDesktopFileName(QStringLiteral(TALVIRA_APP_ID));
    talviraInitResources();
    // Text files are read in the locale's character set.
    std::setlocale(LC_ALL, "");
    fontConfig.join();
    // The window's icon (reading it has the image reader load its format plugins) and the
    // character's pictures are prepared beside the window's own set-up. Not its fonts: the
    // font database is one under one lock, and a thread that finds a face there first only
    // makes the window's thread wait for it, to find it again for itself.
    QImage icon;
    // Made here, the pool belongs to the window's thread like the rest of the toolkit.
    QThreadPool* pool = QThreadPool::globalInstance();
    Helper painters([pool] { startPaintThreads(pool); });
    Helper preparer([&icon] {
        icon = QImage(QStringLiteral(":/icons/talvira.png"));
        talvira::MainWindow::preparePictures();
    });

    talvira::MainWindow window;
    preparer.join();
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    if (!window.Form_Load())
        return 1;
    window.show();
    window.openFiles(commandLine.files());
    return app.exec();
}
