#include "HardeningWindow.h"

#include "platform/speech/voice/SpObjectTokenCategory.h"
#include "resources.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace talvira::test {

void HardeningWindow::SetUpTestSuite() {
    talviraInitResources();
}

void HardeningWindow::SetUp() {
    // The open dialog starts where no settings file of the machine's points it.
    SpObjectTokenCategory::setSearchFolders(QStringList{});
    PulseServer::ensure();
    recorder.emplace();
    ASSERT_TRUE(dir.isValid());
}

void HardeningWindow::TearDown() {
    window.reset();
    SpObjectTokenCategory::setSearchFolders(std::nullopt);
    // Every worker ends with its window, stopped ones included.
    EXPECT_TRUE(QTest::qWaitFor([] { return runningWorkers().empty(); }, 10000));
}

bool HardeningWindow::start() {
    window = std::make_unique<MainWindow>(MainWindow::Seams{&boxes, &asker});
    if (!window->Form_Load())
        return false;
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return false;
    // Run with the accessibility bridge (tests/support/with-accessibility-bridge), the window
    // is tried as a screen reader's user has it: the bridge on before any command, and the
    // window active with the focus in it, as a screen reader follows only the focus.
    if (qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get()) &&
               QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
    }
    return true;
}

void HardeningWindow::click(const char* button) {
    QTest::mouseClick(child(button), Qt::LeftButton);
}

bool HardeningWindow::waitIdle(int ms) {
    return QTest::qWaitFor([&] { return !speaking() && child("SpeakBtn")->isEnabled(); }, ms);
}

int HardeningWindow::theWorker(const char* program) {
    std::set<int> workers;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (workers = runningWorkers(program)).size() == 1; }, 10000));
    // After a timeout the set holds the last poll: none gives 0, several give the lowest number,
    // and the failure is already recorded.
    return workers.empty() ? 0 : *workers.begin();
}

void HardeningWindow::expectSpeakWorks() {
    const QString before = logText();
    const QString text = mainText()->toPlainText();
    mainText()->setPlainText(QStringLiteral("Hello again."));
    const std::int64_t from = recorder ? recorder->sampleCount() : 0;
    click("SpeakBtn");
    EXPECT_TRUE(waitIdle()) << "the next Speak never ended";
    if (recorder) {
        // The monitor hears the sink some way behind it, the more so on a busy machine: the
        // sound played may come in after the stream's end.
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder->soundDurationMs(from) > 100; }, 10000))
            << "the device did not play it";
    }
    EXPECT_FALSE(logText().mid(before.size()).contains(QStringLiteral("Error")))
        << logText().mid(before.size()).toStdString();
    mainText()->setPlainText(text);
}

void HardeningWindow::saveTo(const QString& path) {
    asker.choose(path);
    child<QAction>("menuFileSaveToWave")->trigger();
}

bool HardeningWindow::successBoxShown() const {
    for (const RecordingBoxes::Box& b : boxes.shown)
        if (b.title == QStringLiteral("Файл сакланди"))
            return true;
    return false;
}

qint64 HardeningWindow::savingFileSize(const QString& folder) {
    // Descriptor links show resolved paths, hence the canonical form. The closing slash keeps
    // /tmp/ab from matching /tmp/a.
    const QString inFolder = QDir(folder).canonicalPath() + QLatin1Char('/');
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    qint64 size = -1;
    // QDir::System also lists links whose target path does not exist, as with a file that has no
    // name yet.
    for (const QString& fd : descriptors.entryList(QDir::Files | QDir::System)) {
        const QString path = descriptors.filePath(fd);
        if (QFileInfo(path).symLinkTarget().startsWith(inFolder))
            size = std::max(size, QFileInfo(path).size());
    }
    return size;
}

} // namespace talvira::test
