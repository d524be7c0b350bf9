#pragma once

#include <QString>
#include <QTemporaryDir>

namespace talvira::test {

// A fresh folder for one test, removed with everything in it when the object goes.
// Thread rule: any thread.
class TempDir {
public:
    TempDir();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    std::string stdPath(const QString& name) const { return filePath(name).toStdString(); }
    // Writes text (UTF-8) to name and returns its path.
    QString writeFile(const QString& name, const QByteArray& contents) const;

private:
    QTemporaryDir m_dir;
};

} // namespace talvira::test
