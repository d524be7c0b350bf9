/*
 * One table of sound file types supplies both the save dialog's filter list and the type a chosen
 * name is written as, so its row order fixes what each filter index means.
 */
#include "files/SaveFileTypes.h"

#include <QFileInfo>
#include <QStringList>
#include <array>

namespace talvira {
namespace {

struct SaveFileType {
    const char* description;
    const char* extension;
    SoundFileType type;
};

// From filter index 2 on.
constexpr std::array<SaveFileType, 5> kTypes{{
    {"Wave Файллар", "wav", SoundFileType::Wave},
    {"FLAC Файллар", "flac", SoundFileType::Flac},
    {"Ogg Vorbis Файллар", "ogg", SoundFileType::OggVorbis},
    {"Ogg Opus Файллар", "opus", SoundFileType::OggOpus},
    {"MP3 Файллар", "mp3", SoundFileType::Mp3},
}};

} // namespace

QString SaveFileTypes::filter() {
    QStringList parts{QStringLiteral("Хамма файллар (*.*)"), QStringLiteral("*.*")};
    for (const SaveFileType& t : kTypes) {
        const QString pattern = QStringLiteral("*.") + QLatin1String(t.extension);
        // The descriptions hold Cyrillic letters, hence fromUtf8.
        parts << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(t.description), pattern)
              << pattern;
    }
    return parts.join(QLatin1Char('|'));
}

SoundFileType SaveFileTypes::typeFor(const QString& path, int filterIndex) {
    // Index 2 gives row 0, wave; 3 gives row 1, FLAC. Index 1, all files, gives -1, which wraps to
    // a huge unsigned value, fails the size test and falls back to wave.
    const std::size_t chosen = std::size_t(filterIndex - kWaveFilterIndex);
    const SoundFileType filtered =
        chosen < kTypes.size() ? kTypes[chosen].type : SoundFileType::Wave;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // An Ogg Opus file is an Ogg file too: ".ogg" keeps Opus when that was the type chosen.
    if (suffix == QLatin1String("ogg") && filtered == SoundFileType::OggOpus)
        return filtered;
    // The extension outranks the filter: under the FLAC filter "a.MP3" is written as MP3, while
    // "a.txt" matches no row and stays FLAC.
    for (const SaveFileType& t : kTypes)
        if (suffix == QLatin1String(t.extension))
            return t.type;
    return filtered;
}

} // namespace talvira
