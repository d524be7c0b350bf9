#pragma once

#include "RecordingBoxes.h"
#include "ScriptedAsker.h"
#include "platform/speech/voice/SpObjectTokenCategory.h"
#include "platform/widgets/CommonDialog.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

namespace talvira::test {

// The settings search looks in exactly this folder for as long as it lives, and never in
// what is installed on the machine; then it goes back to what it looked in before.
class ScopedConfigDirs {
public:
    explicit ScopedConfigDirs(const QString& folder)
        : m_old(SpObjectTokenCategory::searchFolderOverride()) {
        SpObjectTokenCategory::setSearchFolders(QStringList{folder});
    }
    ~ScopedConfigDirs() { SpObjectTokenCategory::setSearchFolders(m_old); }
    ScopedConfigDirs(const ScopedConfigDirs&) = delete;
    ScopedConfigDirs& operator=(const ScopedConfigDirs&) = delete;

private:
    std::optional<QStringList> m_old;
};

} // namespace talvira::test
