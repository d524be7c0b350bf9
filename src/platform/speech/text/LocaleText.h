#pragma once

#include <QByteArray>
#include <QString>

namespace talvira {

// Text read from files is in the locale's character set (nl_langinfo(CODESET) after main's
// setlocale(LC_ALL, "")). Every byte that is not valid there becomes one U+FFFD and decoding
// goes on after it; no byte-order mark is recognised. Safe on any input and from any thread.
QString decodeLocaleBytes(const QByteArray& bytes);

// A text file's bytes: a UTF-8 byte-order mark says UTF-8, a UTF-16 one (little- or
// big-endian) says UTF-16, and the mark itself is not part of the text; a file without a mark
// is in the locale's character set, as decodeLocaleBytes reads it. Bytes that are not valid
// become U+FFFD (a UTF-16 file's odd last byte, too). Safe on any input and from any thread.
QString decodeTextFileBytes(const QByteArray& bytes);

// The same for a named character set (an iconv name such as "ISO-8859-1" or "UTF-8"). An
// unknown name decodes as UTF-8.
QString decodeBytesFrom(const char* codeset, const QByteArray& bytes);

} // namespace talvira
