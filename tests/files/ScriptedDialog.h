#pragma once

#include "CommonDialog.h"
#include "MessageBoxes.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <optional>
#include <vector>

namespace talvira::test {

// The asking part of the file dialog, answering with scripted choices and keeping every
// request it was given.
class ScriptedAsker final : public FileDialogAsker {
public:
    std::deque<std::optional<FileDialogAnswer>> answers;
    std::vector<FileDialogRequest> requests;

    std::optional<FileDialogAnswer> ask(const FileDialogRequest& request) override {
        requests.push_back(request);
        if (answers.empty())
            return std::nullopt;
        std::optional<FileDialogAnswer> answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void choose(const QString& path) { answers.push_back(FileDialogAnswer{path, 0}); }
    void cancel() { answers.push_back(std::nullopt); }
};

// Records the message boxes instead of showing them.
class RecordingBoxes final : public MessageBoxes {
public:
    struct Box {
        QString text, title;
        Icon icon;
    };
    std::vector<Box> shown;
    void show(const QString& text, const QString& title, Icon icon) override {
        shown.push_back({text, title, icon});
    }
};

// Points XDG_CONFIG_DIRS somewhere for as long as it lives, then puts the old value back.
class ScopedConfigDirs {
public:
    explicit ScopedConfigDirs(const QString& dirs) : m_old(qgetenv("XDG_CONFIG_DIRS")) {
        qputenv("XDG_CONFIG_DIRS", dirs.toLocal8Bit());
    }
    ~ScopedConfigDirs() {
        if (m_old.isNull())
            qunsetenv("XDG_CONFIG_DIRS");
        else
            qputenv("XDG_CONFIG_DIRS", m_old);
    }

private:
    QByteArray m_old;
};

} // namespace talvira::test
