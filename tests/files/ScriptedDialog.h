#pragma once

#include "CommonDialog.h"
#include "ScriptedAsker.h"
#include "MessageBoxes.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <optional>
#include <vector>

namespace talvira::test {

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
