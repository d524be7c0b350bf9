/*
 * Finds the one settings file the platform uses and reads string values from it. SetId walks the
 * search folders and remembers the path, GetDataKey wraps that path in a key, and the key opens
 * the file at each read. SetId must therefore succeed before GetDataKey. The folder override is
 * shared by the whole process.
 */
#include "platform/speech/voice/SpObjectTokenCategory.h"

#include "platform/speech/base/InstallLayout.h"
#include "platform/speech/base/SpeechError.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace talvira {

namespace {

// Set by tests, so that what is installed on the machine never leaks into them.
std::optional<QStringList>& overriddenFolders() {
    static std::optional<QStringList> folders;
    return folders;
}

} // namespace

QStringList SpObjectTokenCategory::searchFolders() {
    // An override that holds an empty list still counts, so nothing is searched then.
    if (overriddenFolders())
        return *overriddenFolders();
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    // Empty parts are dropped ("/a::/b" gives "/a" and "/b"); one kept would make findSettingsFile
    // look under the root folder.
    QStringList folders = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // An install under another prefix (/usr/local, a home folder) keeps its settings beside
    // itself, outside the desktop's search path.
    const QString own =
        QString::fromStdString(InstallLayout::current().settingsFolder()).chopped(1);
    // The list may spell this folder with or without a trailing slash; either counts as present.
    if (!own.isEmpty() && !folders.contains(own) && !folders.contains(own + QLatin1Char('/')))
        folders.append(own);
    return folders;
}

void SpObjectTokenCategory::setSearchFolders(std::optional<QStringList> folders) {
    overriddenFolders() = std::move(folders);
}

std::optional<QStringList> SpObjectTokenCategory::searchFolderOverride() {
    return overriddenFolders();
}

QString SpObjectTokenCategory::findSettingsFile() {
    // The first file wins outright; values are not merged from later folders.
    for (const QString& dir : searchFolders()) {
        const QString file = dir + QStringLiteral("/talvira/speech.conf");
        if (QFileInfo(file).isFile())
            return file;
    }
    return {};
}

void SpObjectTokenCategory::SetId(const QString& id, bool createIfNotExist) {
    (void)createIfNotExist;
    // Assigned before the check, so a failed call also forgets a file found earlier.
    m_file = findSettingsFile();
    if (m_file.isEmpty())
        throw SpeechError(SpeechError::kNotFound,
                          QStringLiteral("The category %1 does not exist: no talvira/speech.conf "
                                         "was found along XDG_CONFIG_DIRS or in the "
                                         "install's etc/xdg folder")
                              .arg(id));
}

std::shared_ptr<SpDataKey> SpObjectTokenCategory::GetDataKey(int location) const {
    (void)location;
    if (m_file.isEmpty())
        throw SpeechError(SpeechError::kNotFound, QStringLiteral("The category has no data key"));
    return std::make_shared<SpDataKey>(m_file);
}

QString SpDataKey::GetStringValue(const QString& name) const {
    QSettings settings(m_file, QSettings::IniFormat);
    // QSettings reports no error for a file that does not exist, so a vanished file is caught by
    // the contains test.
    if (settings.status() != QSettings::NoError || !settings.contains(name))
        throw SpeechError(SpeechError::kNotFound,
                          QStringLiteral("The value %1 is not in %2").arg(name, m_file));
    return settings.value(name).toString();
}

} // namespace talvira
