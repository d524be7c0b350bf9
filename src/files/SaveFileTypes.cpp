/*
 * Keeps the sound file types in one table and derives from it the save filter, the type for a
 * chosen name, the confirmation and the extension list. The table's order matters: filter() lists
 * the entries in it and typeFor() turns a filter index back into an entry, with wave first to
 * match kWaveFilterIndex. playFilter() is written out by hand, so a new type has to be added there
 * separately.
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
    const char* name; // as the confirmation names it
};

// From filter index 2 on.
constexpr std::array<SaveFileType, 5> kTypes{{
    {"Wave Файллар", "wav", SoundFileType::Wave, "WAV"},
    {"FLAC Файллар", "flac", SoundFileType::Flac, "FLAC"},
    {"Ogg Vorbis Файллар", "ogg", SoundFileType::OggVorbis, "Ogg Vorbis"},
    {"Ogg Opus Файллар", "opus", SoundFileType::OggOpus, "Ogg Opus"},
    {"MP3 Файллар", "mp3", SoundFileType::Mp3, "MP3"},
}};

} // namespace

QString SaveFileTypes::filter() {
    QStringList parts{QStringLiteral("Хамма файллар (*.*)"), QStringLiteral("*.*")};
    for (const SaveFileType& t : kTypes) {
        const QString pattern = QStringLiteral("*.") + QLatin1String(t.extension);
        // The descriptions hold Cyrillic and must be read as UTF-8; the extensions are plain
        // ASCII.
        parts << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(t.description), pattern)
              << pattern;
    }
    return parts.join(QLatin1Char('|'));
}

SoundFileType SaveFileTypes::typeFor(const QString& path, int filterIndex) {
    // Index 4 gives entry 2, Ogg Vorbis. Index 1, all files, gives -1, which turns into a huge
    // unsigned number, fails the bounds check and ends as Wave.
    const std::size_t chosen = std::size_t(filterIndex - kWaveFilterIndex);
    const SoundFileType filtered =
        chosen < kTypes.size() ? kTypes[chosen].type : SoundFileType::Wave;
    // Only the part after the last dot counts, in any case: "a.b.MP3" gives "mp3".
    const QString suffix = QFileInfo(path).suffix().toLower();
    // An Ogg Opus file is an Ogg file too: ".ogg" keeps Opus when that was the type chosen.
    if (suffix == QLatin1String("ogg") && filtered == SoundFileType::OggOpus)
        return filtered;
    for (const SaveFileType& t : kTypes)
        if (suffix == QLatin1String(t.extension))
            return t.type;
    return filtered;
}

QString SaveFileTypes::savedText(SoundFileType type) {
    for (const SaveFileType& t : kTypes)
        if (t.type == type)
            return QLatin1String(t.name) + QStringLiteral(" файлни ёзиб булдим!");
    return QStringLiteral("WAV файлни ёзиб булдим!");
}

QString SaveFileTypes::playFilter() {
    return QStringLiteral("Хамма файллар (*.*)|*.*|Wave файллар (*.wav)|*.wav|"
                          "FLAC файллар (*.flac)|*.flac|Ogg Vorbis файллар (*.ogg;*.oga)|*.ogg;*.oga|"
                          "Ogg Opus файллар (*.opus)|*.opus|MP3 файллар (*.mp3)|*.mp3");
}

QStringList SaveFileTypes::extensions() {
    QStringList names;
    for (const SaveFileType& t : kTypes)
        names << QLatin1String(t.extension);
    return names;
}

} // namespace talvira
