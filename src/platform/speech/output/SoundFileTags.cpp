/*
 * Names a sound file and puts its title, artist, software and date where each format keeps them.
 * FLAC, Ogg Vorbis and Ogg Opus get the tags through the chunk codec built here. An MP3 gets them
 * as an ID3 block that must be written before its first frame, and a wave file has them set on the
 * open libsndfile handle. The date is expected as yyyy-MM-dd text, since the ID3 fields are cut
 * from it by position.
 */
#include "platform/speech/output/FileTags.h"
#include "platform/speech/output/FlacChunks.h"
#include "platform/speech/output/Mp3Chunks.h"
#include "platform/speech/output/Id3Tag.h"
#include "platform/speech/output/OggChunks.h"
#include "platform/speech/output/SpeechStreams.h"

#include <QFileInfo>
#include <QStringList>
#include <QXmlStreamReader>

namespace talvira {

namespace {

// The literals are joined at compile time, so TALVIRA_VERSION has to be a string literal.
const QString kSoftware = QStringLiteral("Talvira " TALVIRA_VERSION);

} // namespace

// The file name without its last suffix wins: "my.talk.mp3" gives "my.talk". A name such as ".mp3"
// leaves nothing, and then the first words of the text serve. The result is empty when the text
// has no words either.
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
                // Keeps the words of neighbouring elements apart: "<p>One</p><p>Two</p>" gives
                // "One Two", not "OneTwo".
                words += QLatin1Char(' ');
            }
    }
    constexpr int kWords = 8;
    constexpr qsizetype kLongest = 60;
    // simplified() turns line breaks and runs of spaces into single spaces, so the split yields
    // whole words and the title stays on one line.
    QStringList first = words.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    first = first.mid(0, kWords);
    QString title = first.join(QLatin1Char(' '));
    // Eight long words can still pass 60 characters. The cut may fall inside a word, or just after
    // a space, which trimmed() removes.
    if (title.size() > kLongest)
        title = title.left(kLongest).trimmed();
    return title;
}

// A null result tells the caller to let libsndfile write the file, as for a wave file. bits
// matters to FLAC alone; the other codecs are not given it.
std::unique_ptr<ChunkCodec> chunkCodecFor(SoundFileType type, int rate, int channels, int bits,
                                          const SoundFileTags& tags, const QString& date) {
    switch (type) {
    case SoundFileType::Flac:
        return std::make_unique<FlacChunks>(
            rate, channels, bits,
            FlacChunks::Tags{{QStringLiteral("title"), tags.title},
                             {QStringLiteral("artist"), tags.artist},
                             {QStringLiteral("software"), kSoftware},
                             {QStringLiteral("date"), date}});
    case SoundFileType::OggVorbis:
        return std::make_unique<OggVorbisChunks>(
            rate, channels,
            CommentTags{{QStringLiteral("TITLE"), tags.title},
                        {QStringLiteral("ARTIST"), tags.artist},
                        {QStringLiteral("SOFTWARE"), kSoftware},
                        {QStringLiteral("DATE"), date}});
    case SoundFileType::OggOpus:
        return std::make_unique<OggOpusChunks>(rate, channels,
                                               CommentTags{{QStringLiteral("TITLE"), tags.title},
                                                           {QStringLiteral("ARTIST"), tags.artist},
                                                           {QStringLiteral("ENCODER"), kSoftware},
                                                           {QStringLiteral("DATE"), date}});
    case SoundFileType::Mp3:
        // Its tag goes ahead of the frames, written by the file's stream.
        return std::make_unique<Mp3Chunks>(rate, channels);
    case SoundFileType::Wave:
        break;
    }
    return nullptr;
}

// ID3v2.3 splits the date into a year and a day-month pair. In yyyy-MM-dd the month starts at
// character 5 and the day at 8, so day 09 of month 03 gives "0903".
QByteArray leadingTagFor(const SoundFileTags& tags, const QString& date) {
    return id3v23Tag({{"TIT2", tags.title},
                      {"TPE1", tags.artist},
                      {"TSSE", kSoftware},
                      {"TYER", date.left(4)},
                      {"TDAT", date.mid(8, 2) + date.mid(5, 2)}});
}

// Returns 0 or libsndfile's error number, stopping at the first string it refuses. An empty text
// is skipped, so the file carries no blank tag for it.
int setLibsndfileStrings(SNDFILE* file, const SoundFileTags& tags, const QString& date) {
    const std::pair<int, QString> strings[] = {{SF_STR_TITLE, tags.title},
                                               {SF_STR_ARTIST, tags.artist},
                                               {SF_STR_SOFTWARE, kSoftware},
                                               {SF_STR_DATE, date}};
    for (const auto& [kind, text] : strings) {
        if (text.isEmpty())
            continue;
        // The temporary UTF-8 bytes last until the call returns, which is enough because
        // libsndfile keeps its own copy.
        const int result = sf_set_string(file, kind, text.toUtf8().constData());
        if (result != 0)
            return result;
    }
    return 0;
}

} // namespace talvira
