#include "platform/speech/output/SpeechStreams.h"

#include <QFileInfo>
#include <QStringList>
#include <QXmlStreamReader>

namespace talvira {

QString SoundFileTags::titleFor(const QString& path, const QString& text) {
    const QString base = QFileInfo(path).completeBaseName();
    if (!base.isEmpty())
        return base;
    QString words = text;
    if (text.trimmed().startsWith(QLatin1Char('<'))) {
        // As far as it reads: ill-formed markup still gives its first words.
        words.clear();
        QXmlStreamReader reader(text);
        while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid)
            if (reader.isCharacters()) {
                words += reader.text();
                words += QLatin1Char(' ');
            }
    }
    constexpr int kWords = 8;
    constexpr qsizetype kLongest = 60;
    QStringList first = words.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    first = first.mid(0, kWords);
    QString title = first.join(QLatin1Char(' '));
    if (title.size() > kLongest)
        title = title.left(kLongest).trimmed();
    return title;
}

} // namespace talvira
