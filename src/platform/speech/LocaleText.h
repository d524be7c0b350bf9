#pragma once

#include <QByteArray>
#include <QString>

namespace talvira {

// Text read from files is in the locale's character set (nl_langinfo(CODESET) after main's
// setlocale(LC_ALL, "")). Every byte that is not valid there becomes one U+FFFD and decoding
// goes on after it; no byte-order mark is recognised. Safe on any input and from any thread.
QString decodeLocaleBytes(const QByteArray& bytes);

// The same for a named character set (an iconv name such as "ISO-8859-1" or "UTF-8"). An
// unknown name decodes as UTF-8.
QString decodeBytesFrom(const char* codeset, const QByteArray& bytes);

} // namespace talvira
