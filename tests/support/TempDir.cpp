/*
 * Creates the folder through QTemporaryDir and turns its failures, and those of writing a file
 * into it, into exceptions.
 */
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace talvira::test {

TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/talvira-test-XXXXXX")) {
    if (!m_dir.isValid())
        throw std::runtime_error("Cannot create a temporary folder: " +
                                 m_dir.errorString().toStdString());
}

QString TempDir::writeFile(const QString& name, const QByteArray& contents) const {
    const QString path = filePath(name);
    QFile file(path);
    // A short write counts as a failure; the mode creates a missing file and empties an existing
    // one.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        throw std::runtime_error("Cannot write " + path.toStdString());
    return path;
}

} // namespace talvira::test
