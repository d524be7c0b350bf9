/*
 * Reads text values from the first talvira/speech.conf found along the XDG configuration folders.
 * SetId has to come first: it stores the path, GetDataKey throws while that path is empty and
 * otherwise hands it to a new key. The key holds nothing but the path and builds its QSettings on
 * each read.
 */
#include "platform/speech/SpObjectTokenCategory.h"

#include "platform/speech/SpeechError.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace talvira {

QString SpObjectTokenCategory::findSettingsFile() {
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    // An empty part, as in "/a::/b", would otherwise become the absolute path
    // /talvira/speech.conf.
    QStringList folders = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // An install under another prefix (/usr/local) puts its settings beside itself, outside
    // the default search path.
    folders.append(QStringLiteral(TALVIRA_SYSCONFDIR "/xdg"));
    for (const QString& dir : folders) {
        const QString file = dir + QStringLiteral("/talvira/speech.conf");
        if (QFileInfo(file).isFile())
            return file;
    }
    return {};
}

void SpObjectTokenCategory::SetId(const QString& id, bool createIfNotExist) {
    (void)createIfNotExist;
    // The old path is overwritten before the test, so a failed SetId also makes GetDataKey throw.
    m_file = findSettingsFile();
    if (m_file.isEmpty())
        throw SpeechError(SpeechError::kNotFound,
                          QStringLiteral("The category %1 does not exist: no talvira/speech.conf "
                                         "was found along XDG_CONFIG_DIRS")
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
    // QSettings reports no error for a file that does not exist; contains() catches that case.
    if (settings.status() != QSettings::NoError || !settings.contains(name))
        throw SpeechError(SpeechError::kNotFound,
                          QStringLiteral("The value %1 is not in %2").arg(name, m_file));
    return settings.value(name).toString();
}

} // namespace talvira
