#pragma once

#include "platform/speech/text/PreparedText.h"

#include <QByteArray>
#include <QString>

namespace talvira {

// Where the sounds a stream plays come from: an <audio> element's file, or a file spoken by
// name that is not a sound file after all. Pure functions, any thread.

// An <audio> element's sound as the absolute path of a local file to play, its src read from
// documentFolder (empty: the current directory); empty, with why, when it is not played (no
// src, an address that is not a file, no such file, a folder, no permission).
QString soundElementPath(const PreparedText::Sound& sound, const QString& documentFolder,
                         QString& why);
// What the log says of an <audio> element whose text is spoken in its place.
QString soundNotPlayedNotice(const PreparedText::Sound& sound, const QString& why);
// A file the user means as sound: named like one, or holding what no text holds (a zero byte,
// as raw samples and every binary header have).
bool looksLikeSoundFile(const QString& path, const QByteArray& bytes);

} // namespace talvira
