#pragma once

#include "platform/speech/output/ParallelEncoder.h"
#include "platform/speech/output/SpeechStreams.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <sndfile.h>

namespace talvira {

// How each type of sound file carries the tags a stream writes (SoundFileTags, the software,
// the day as ISO date), each under the names libsndfile gives them. Pure functions but
// setLibsndfileStrings, which sets them on an open file; any thread.

// The encoder of ours for a type that has one (FLAC, Ogg Vorbis, Ogg Opus), its tags in its
// headers; null for the types libsndfile writes.
std::unique_ptr<ChunkCodec> chunkCodecFor(SoundFileType type, int rate, int channels, int bits,
                                          const SoundFileTags& tags, const QString& date);
// An MP3's ID3v2.3 tag, which goes ahead of what libsndfile writes.
QByteArray leadingTagFor(const SoundFileTags& tags, const QString& date);
// Where libsndfile writes the tags itself: before the first audio, as FLAC and Ogg need them in
// their headers. Returns libsndfile's error, or 0.
int setLibsndfileStrings(SNDFILE* file, const SoundFileTags& tags, const QString& date);

} // namespace talvira
