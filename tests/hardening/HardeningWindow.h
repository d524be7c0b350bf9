#pragma once

#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "RecordingBoxes.h"
#include "TempDir.h"
#include "WorkerProcesses.h"
#include "app/MainWindow.h"
#include "platform/widgets/CommonDialog.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace talvira::test {

// The real window, with only the message boxes and the file dialog's asking part scripted.
// Window thread only.
class HardeningWindow : public ::testing::Test {
protected:
    using Boxes = RecordingBoxes;
    class Asker final : public FileDialogAsker {
    public:
        std::optional<FileDialogAnswer> ask(const FileDialogRequest&) override {
            ++asked;
            if (paths.empty())
                return std::nullopt; // the user cancels
            FileDialogAnswer answer{paths.front(), 0};
            paths.pop_front();
            return answer;
        }
        void choose(const QString& path) { paths.push_back(path); }
        std::deque<QString> paths;
        int asked = 0;
    };

    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Creates the window and runs start-up; false when start-up failed.
    bool start();
    template <typename T = QWidget> T* child(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPlainTextEdit* mainText() { return child<QPlainTextEdit>("MainTxtBox"); }
    QString logText() { return child<QPlainTextEdit>("DebugTxtBox")->toPlainText(); }
    int logLines() { return static_cast<int>(logText().count(QLatin1Char('\n'))); }
    void click(const char* button);
    bool speaking() { return child("StopBtn")->isEnabled(); }
    bool waitIdle(int ms = 15000);
    // The only worker of the program, once there is exactly one.
    int theWorker(const char* program = "talvira-synth");
    // Speaks a short text and waits until it has run to its end with no new error line.
    void expectSpeakWorks();
    // Runs the save command (which blocks until the save ends), choosing path.
    void saveTo(const QString& path);
    bool successBoxShown() const;
    // The size of the file that a save into folder is writing, found among this process's open
    // files (it has no name until the save ends); -1 while none is open. Any thread.
    static qint64 savingFileSize(const QString& folder);

    // Keeps the null sink awake and lets a test hear that the device plays again.
    std::optional<MonitorRecorder> recorder;
    Boxes boxes;
    Asker asker;
    TempDir dir;
    std::unique_ptr<MainWindow> window;
};

} // namespace talvira::test
