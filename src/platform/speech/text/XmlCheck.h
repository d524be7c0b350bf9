#pragma once

#include "platform/speech/base/SpeechError.h"

#include <QString>
#include <QXmlStreamReader>

namespace talvira::markup {

// Internal to the markup reader (Markup.cpp); pure functions, any thread.

// The caller's XML is parsed inside this wrapper so fragments ("Hello <mark/> world") and
// whole documents parse alike; its length is subtracted from every parser position.
inline const QString kWrapOpen = QStringLiteral("<talvira-wrap>");
inline const QString kWrapClose = QStringLiteral("</talvira-wrap>");

// "XML error at line L, column C: reason", L and C as the user counts them: lines by their
// line feeds, columns in characters (an emoji is one column, not two UTF-16 units).
SpeechError xmlErrorAt(const QString& source, qint64 offset, const QString& reason);
// The parser's error in source, the caller's text, where reader (over the wrapped text)
// stopped.
SpeechError xmlError(const QXmlStreamReader& reader, const QString& source, QString reason);

// An XML declaration is only allowed at the very start, which our wrapper takes: blank it out
// (keeping line breaks, so error positions stay right), and a byte order mark before it.
void blankDeclaration(QString& body);
// The parser lets control characters through in names and attributes; XML allows them nowhere,
// and a NUL would cut espeak-ng's text short. Throws SpeechError at the first.
void rejectControlCharacters(const QString& body);

// Whether body is text without markup that XML takes as it stands, well-formed in our
// wrapper: no '<', no '&' and no "]]>", which XML allows nowhere in text.
bool isCharacterDataAsItStands(QStringView body);

// The first pass over the wrapped text: throws SpeechError (placed in source) unless it is
// well-formed and free of document types, and tells whether the caller gave one whole
// <speak> document.
bool checkWellFormed(const QString& parsed, const QString& source);

} // namespace talvira::markup
