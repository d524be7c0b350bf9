/*
 * Turns bytes into text with Qt's UTF-8 decoder, whichever function is called.
 */
#include "LocaleText.h"

namespace talvira {

QString decodeLocaleBytes(const QByteArray& bytes) { return QString::fromUtf8(bytes); }
QString decodeBytesFrom(const char*, const QByteArray& bytes) { return QString::fromUtf8(bytes); }

} // namespace talvira
