#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace talvira {

// An ID3v2.3 tag of text frames, for the head of an MP3 file: libsndfile 1.2 hands MP3 tags
// to LAME, which writes them as Latin-1 whatever they are (a title in Cyrillic turns to
// nonsense), and only at the end unless one is long. Each frame is a four-letter id
// ("TIT2") and its text, written as Latin-1 when it is Latin-1, as UTF-16 with a byte-order
// mark otherwise; empty texts are left out. No padding, no unsynchronisation. Any thread.
QByteArray id3v23Tag(const std::vector<std::pair<const char*, QString>>& frames);

} // namespace talvira
