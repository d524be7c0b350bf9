#pragma once

#include "platform/speech/output/SpeechStreams.h"

#include <QString>
#include <QStringList>

namespace talvira {

// The kinds of sound file the file commands offer, in the order of their dialogs' filter
// lists: all files first, then wave (the one preselected), then the compressed types.
class SaveFileTypes {
public:
    // "Хамма файллар (*.*)|*.*|Wave Файллар (*.wav)|*.wav|FLAC Файллар (*.flac)|*.flac|…"
    static QString filter();
    static constexpr int kWaveFilterIndex = 2;

    // The type a chosen name is written as: an extension naming one of the types chooses it,
    // otherwise the filter the user chose (all files: wave).
    static SoundFileType typeFor(const QString& path, int filterIndex);

    // The confirmation after a save: "WAV файлни ёзиб булдим!", the type named in it.
    static QString savedText(SoundFileType type);
    // The play command's filter: all files, wave (index 2, preselected), then the other types
    // the voice plays.
    static QString playFilter();
    // The extensions that choose a type ("wav", "flac", "ogg", "opus", "mp3").
    static QStringList extensions();
};

} // namespace talvira
