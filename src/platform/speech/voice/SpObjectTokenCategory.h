#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace talvira {

// A data key of the speech platform's settings (the INI file talvira/speech.conf, the first
// found along $XDG_CONFIG_DIRS, default /etc/xdg, then in the install's own etc/xdg folder).
class SpDataKey {
public:
    explicit SpDataKey(QString file) : m_file(std::move(file)) {}
    // Throws SpeechError when the file or the value is missing.
    QString GetStringValue(const QString& name) const;

private:
    QString m_file;
};

// The token category through which the SDK path is read. Window thread.
class SpObjectTokenCategory {
public:
    // Any id is accepted; the platform has one settings file. Throws SpeechError when that
    // file does not exist and createIfNotExist is false.
    void SetId(const QString& id, bool createIfNotExist = false);
    std::shared_ptr<SpDataKey> GetDataKey(int location = 0) const;

    // The settings file that SetId finds: the first talvira/speech.conf under searchFolders()
    // (empty when there is none).
    static QString findSettingsFile();
    // $XDG_CONFIG_DIRS (default /etc/xdg), then the install's own settings folder
    // (InstallLayout), unless setSearchFolders named others.
    static QStringList searchFolders();
    // Tests search exactly these folders; std::nullopt goes back to the default.
    static void setSearchFolders(std::optional<QStringList> folders);
    static std::optional<QStringList> searchFolderOverride();

private:
    QString m_file;
};

} // namespace talvira
