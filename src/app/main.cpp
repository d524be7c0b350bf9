#include "app/MainWindow.h"
#include "platform/speech/SpVoice.h"
#include "resources.h"

#include <QApplication>
#include <QIcon>

#include <clocale>

int main(int argc, char** argv) {
    // The speech worker starts while the toolkit and the window come up.
    talvira::SpVoice::prestartEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("talvira"));
    QApplication::setDesktopFileName(QStringLiteral(TALVIRA_APP_ID));
    talviraInitResources();
    // Text files are read in the locale's character set.
    std::setlocale(LC_ALL, "");
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/talvira.png")));

    talvira::MainWindow window;
    if (!window.Form_Load())
        return 1;
    window.show();
    return app.exec();
}
