/*
 * Decides which files count as sound. An audio element's src goes through soundElementPath, which
 * yields either a checked local path or a reason; soundNotPlayedNotice puts such a reason into the
 * log's sentence. looksLikeSoundFile judges a file by its suffix first and its opening bytes
 * second.
 */
#include "platform/speech/engine/SoundSources.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace talvira {

// why is written only on failure, so the returned path, not why, tells success.
QString soundElementPath(const PreparedText::Sound& sound, const QString& documentFolder,
                         QString& why) {
    const QString src = sound.src.trimmed();
    if (src.isEmpty()) {
        why = QStringLiteral("it names no file");
        return {};
    }
    QString path = src;
    const QUrl url(src);
    // A one-letter scheme would be a drive, which this system has none of: a path.
    if (url.scheme().size() > 1) {
        if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
            why = QStringLiteral("%1: addresses are never fetched, only local sound files "
                                 "are played")
                      .arg(url.scheme());
            return {};
        }
        path = url.toLocalFile();
        if (path.isEmpty() || !url.host().isEmpty()) {
            why = QStringLiteral("it names no file on this computer");
            return {};
        }
    }
    // An absolute path ignores the folder.
    const QFileInfo info(QDir(documentFolder.isEmpty() ? QDir::currentPath() : documentFolder),
                         path);
    const QString absolute = info.absoluteFilePath();
    // A missing file would fail the later tests too, so this one comes first to give the true
    // reason.
    if (!info.exists())
        why = QStringLiteral("%1 does not exist").arg(absolute);
    else if (!info.isFile())
        why = QStringLiteral("%1 is not a file").arg(absolute);
    else if (!info.isReadable())
        why = QStringLiteral("%1 cannot be read: Permission denied").arg(absolute);
    else
        return absolute;
    return {};
}

QString soundNotPlayedNotice(const PreparedText::Sound& sound, const QString& why) {
    // Both values go in at once, so a "%2" inside src stays as written.
    return QStringLiteral("<audio src=\"%1\"> is not played: %2; its text is spoken instead")
        .arg(sound.src, why);
}

bool looksLikeSoundFile(const QString& path, const QByteArray& bytes) {
    // A file with a NUL this near its start is no text, whatever its name.
    constexpr qsizetype kTextCheckBytes = 4096;
    static const QStringList kSoundSuffixes = {
        QStringLiteral("wav"),  QStringLiteral("wave"), QStringLiteral("flac"),
        QStringLiteral("ogg"),  QStringLiteral("oga"),  QStringLiteral("opus"),
        QStringLiteral("mp3"),  QStringLiteral("aif"),  QStringLiteral("aiff"),
        QStringLiteral("aifc"), QStringLiteral("au"),   QStringLiteral("snd"),
        QStringLiteral("caf"),  QStringLiteral("w64"),  QStringLiteral("rf64"),
        QStringLiteral("voc"),  QStringLiteral("raw"),  QStringLiteral("pcm")};
    // The dot must follow the last slash: "/a.wav/notes" has no suffix.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && dot > path.lastIndexOf(QLatin1Char('/')) &&
        kSoundSuffixes.contains(path.mid(dot + 1).toLower()))
        return true;
    return bytes.left(kTextCheckBytes).contains('\0');
}

} // namespace talvira
