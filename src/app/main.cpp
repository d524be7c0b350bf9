#include "app/MainWindow.h"
#include "platform/speech/SpVoice.h"
#include "resources.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <clocale>
#include <fontconfig/fontconfig.h>
#include <thread>
#include <utility>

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

} // namespace

int main(int argc, char** argv) {
    // Reading the font configuration is most of what the first line of text costs: done on a
    // thread of its own it overlaps the toolkit's start, and Qt finds it read. (No Qt object
    // may be made on it before the application object: Qt would take it for the main thread.)
    Helper fontConfig([] { FcInit(); });
    // The speech worker starts while the toolkit and the window come up.
    talvira::SpVoice::prestartEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("talvira"));
    QApplication::setDesktopFileName(QStringLiteral(TALVIRA_APP_ID));
    talviraInitResources();
    // Text files are read in the locale's character set.
    std::setlocale(LC_ALL, "");
    fontConfig.join();
    // The window's fonts, its icon (reading it has the image reader load its format plugins)
    // and the character's pictures are prepared beside the window's own set-up.
    QImage icon;
    Helper preparer([&icon] {
        talvira::MainWindow::prepareFonts();
        icon = QImage(QStringLiteral(":/icons/talvira.png"));
        talvira::MainWindow::preparePictures();
    });

    talvira::MainWindow window;
    preparer.join();
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    if (!window.Form_Load())
        return 1;
    window.show();
    return app.exec();
}
