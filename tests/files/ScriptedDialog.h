#pragma once

#include "RecordingBoxes.h"
#include "ScriptedAsker.h"
#include "platform/widgets/CommonDialog.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <optional>
#include <vector>

namespace talvira::test {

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
