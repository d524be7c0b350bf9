// Checking the caller's XML before it is walked: what the parser is not told, and the error
// message that points where the user has to change the text.

#include "platform/speech/text/XmlCheck.h"

#include <QRegularExpression>

#include <algorithm>

namespace talvira::markup {

SpeechError xmlErrorAt(const QString& source, qint64 offset, const QString& reason) {
    offset = std::clamp<qint64>(offset, 0, source.size());
    const qint64 lineStart = offset > 0 ? source.lastIndexOf(QLatin1Char('\n'), offset - 1) + 1 : 0;
    const qint64 line = source.first(lineStart).count(QLatin1Char('\n')) + 1;
    qint64 column = 1;
    for (qint64 i = lineStart; i < offset; ++i)
        if (!(source[i].isLowSurrogate() && i > lineStart && source[i - 1].isHighSurrogate()))
            ++column;
    return SpeechError(
        SpeechError::kXml,
        QStringLiteral("XML error at line %1, column %2: %3").arg(line).arg(column).arg(reason));
}

namespace {

bool isReferenceNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('#') || c == QLatin1Char('_') ||
           c == QLatin1Char('-') || c == QLatin1Char('.');
}

} // namespace

// The parser reports the offset just past the character it stopped at, or one further. A broken
// reference ("Fish & chips", "&amp chips", "&foo;") is stopped at after its '&', which is what
// the user has to change, so the error points at that '&'.
SpeechError xmlError(const QXmlStreamReader& reader, const QString& source, QString reason) {
    const qint64 past = reader.characterOffset() - kWrapOpen.size();
    // There the parser speaks of our closing tag, which the caller never wrote: the fault
    // stands at the end of what the caller wrote.
    if (past > source.size()) {
        if (reader.error() == QXmlStreamReader::NotWellFormedError)
            reason = QStringLiteral("Premature end of document.");
        return xmlErrorAt(source, source.size(), reason);
    }
    qint64 at = std::max<qint64>(0, past - 1);
    if (at > 0 && at < source.size() && source[at].isLowSurrogate() &&
        source[at - 1].isHighSurrogate())
        --at;
    // After a name ("<https:") the parser has read one character past the one it names.
    static const QRegularExpression got(QStringLiteral("but got '(.)'\\.$"));
    const QRegularExpressionMatch named = got.match(reason);
    if (named.hasMatch() && at > 0 && at < source.size() && source[at] != named.captured(1)[0] &&
        source[at - 1] == named.captured(1)[0])
        --at;
    if (at < source.size() && source[at] != QLatin1Char('&')) {
        qint64 nameStart = at;
        while (nameStart > 0 && isReferenceNameChar(source[nameStart - 1]))
            --nameStart;
        if (nameStart > 0 && source[nameStart - 1] == QLatin1Char('&') &&
            reader.error() == QXmlStreamReader::NotWellFormedError)
            at = nameStart - 1;
    }
    return xmlErrorAt(source, at, reason);
}

void blankDeclaration(QString& body) {
    // Read through a const view: a book-length text is copied only when something is blanked.
    const QString& read = body;
    qsizetype first = 0;
    while (first < read.size() && (read[first].isSpace() || read[first] == QChar(0xFEFF)))
        ++first;
    if (read.mid(first, 5) == QLatin1String("<?xml") && first + 5 < read.size() &&
        (read[first + 5].isSpace() || read[first + 5] == QLatin1Char('?'))) {
        const qsizetype end = body.indexOf(QLatin1String("?>"), first);
        for (qsizetype i = first; i < (end < 0 ? body.size() : end + 2); ++i)
            if (body[i] != QLatin1Char('\n'))
                body[i] = QLatin1Char(' ');
    }
    for (qsizetype i = 0; i < first; ++i)
        if (read[i] == QChar(0xFEFF))
            body[i] = QLatin1Char(' ');
}

bool isCharacterDataAsItStands(QStringView body) {
    if (body.contains(u'<') || body.contains(u'&'))
        return false;
    // "]]>" looked for by its rare '>'.
    for (qsizetype at = body.indexOf(u'>', 2); at >= 0; at = body.indexOf(u'>', at + 1))
        if (body[at - 1] == u']' && body[at - 2] == u']')
            return false;
    return true;
}

void rejectControlCharacters(const QString& body) {
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char16_t c = body[i].unicode();
        if ((c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n') || c == 0xFFFE || c == 0xFFFF)
            throw xmlErrorAt(body, i, QStringLiteral("invalid character"));
    }
}

bool checkWellFormed(const QString& parsed, const QString& source) {
    QXmlStreamReader r(parsed);
    r.setNamespaceProcessing(false);
    int depth = 0;
    int roots = 0;
    bool speakRoot = false;
    bool looseText = false;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth == 2) {
                ++roots;
                speakRoot = r.qualifiedName() == u"speak";
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (depth == 1 && !r.isWhitespace())
                looseText = true;
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference: {
            // Never resolved: a document type could pull in files or expand without end.
            const qint64 past = r.characterOffset() - kWrapOpen.size();
            const qint64 start =
                source.lastIndexOf(QLatin1String("<!DOCTYPE"), std::max<qint64>(0, past - 1));
            throw xmlErrorAt(source, start < 0 ? past - 1 : start,
                             QStringLiteral("document type declarations are not supported"));
        }
        default:
            break;
        }
    }
    if (r.hasError())
        throw xmlError(r, source, r.errorString());
    return roots == 1 && speakRoot && !looseText;
}

} // namespace talvira::markup
