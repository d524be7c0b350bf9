#pragma once

#include "platform/speech/SpeechStreams.h"

#include <QString>

namespace talvira {

// The kinds of file the save command offers, in the order of its dialog's filter list: all
// files first, then wave (the one preselected), then the compressed types.
class SaveFileTypes {
public:
    // "Хамма файллар (*.*)|*.*|Wave Файллар (*.wav)|*.wav|FLAC Файллар (*.flac)|*.flac|…"
    static QString filter();
    static constexpr int kWaveFilterIndex = 2;

    // The type a chosen name is written as: an extension naming one of the types chooses it,
    // otherwise the filter the user chose (all files: wave).
    static SoundFileType typeFor(const QString& path, int filterIndex);
};

} // namespace talvira
