#pragma once

// The real main window for benchmarks, as a user meets it: start-up with its default flags,
// file dialogs answered from a script, message boxes counted instead of shown.

#include "app/MainWindow.h"
#include "platform/widgets/CommonDialog.h"
#include "platform/widgets/MessageBoxes.h"
#include "resources.h"

#include <QAction>
#include <QElapsedTimer>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

namespace bench {

// The monotonic clock the seams stamp their moments on.
inline const QElapsedTimer& clock() {
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

// Both seams stamp their moments on one clock: the answer is when the user's Enter would have
// confirmed the dialog, the box when the user sees the result.
class ScriptedFiles final : public talvira::FileDialogAsker {
public:
    std::deque<QString> paths;
    qint64 answeredAtNs = -1;
    std::optional<talvira::FileDialogAnswer> ask(const talvira::FileDialogRequest&) override {
        if (paths.empty())
            return std::nullopt;
        answeredAtNs = clock().nsecsElapsed();
        talvira::FileDialogAnswer answer{paths.front(), 0};
        paths.pop_front();
        return answer;
    }
};

class CountingBoxes final : public talvira::MessageBoxes {
public:
    int shown = 0;
    QString last;
    qint64 shownAtNs = -1;
    void show(const QString& text, const QString&, Icon) override {
        shownAtNs = clock().nsecsElapsed();
        ++shown;
        last = text;
    }
};

// Owns the window and its seams; null window when start-up failed.
struct Window {
    ScriptedFiles files;
    CountingBoxes boxes;
    std::unique_ptr<talvira::MainWindow> main;

    bool start() {
        talviraInitResources();
        main = std::make_unique<talvira::MainWindow>(talvira::MainWindow::Seams{&boxes, &files});
        if (!main->Form_Load()) {
            main.reset();
            return false;
        }
        main->show();
        return true;
    }
    template <typename T> T* find(const char* name) const {
        return main->findChild<T*>(QString::fromLatin1(name));
    }
    // Runs a File menu command as choosing it does, the dialog answered with path.
    void runFileCommand(const char* action, const QString& path) {
        files.paths.push_back(path);
        find<QAction>(action)->trigger();
    }
};

} // namespace bench
