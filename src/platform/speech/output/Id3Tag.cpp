/*
 * Builds an ID3v2.3 tag in memory: the frames are gathered into a body first, because the header
 * ahead of them states its size.
 */
#include "platform/speech/output/Id3Tag.h"

#include <algorithm>
#include <cstring>

namespace talvira {
namespace {

void appendBigEndian32(QByteArray& out, quint32 value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

QByteArray frameText(const QString& text) {
    const bool latin1 =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
    QByteArray out;
    if (latin1) {
        out.append('\0');
        out.append(text.toLatin1());
        return out;
    }
    out.append('\1');
    // The byte-order mark FF FE announces the low byte first, the order in which the loop writes
    // each UTF-16 unit.
    out.append("\xFF\xFE", 2);
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

} // namespace

QByteArray id3v23Tag(const std::vector<std::pair<const char*, QString>>& frames) {
    QByteArray body;
    for (const auto& [id, text] : frames) {
        // An id of another length would shift all that follows it in the tag.
        if (text.isEmpty() || std::strlen(id) != 4)
            continue;
        const QByteArray content = frameText(text);
        body.append(id, 4);
        appendBigEndian32(body, quint32(content.size()));
        body.append("\0\0", 2); // no frame flags
        body.append(content);
    }
    // With no frame left there is no tag at all, not a bare header.
    if (body.isEmpty())
        return {};
    QByteArray tag("ID3\x03\x00\x00", 6);
    // The size after the header, seven bits to a byte.
    const auto size = quint32(body.size());
    // A body of 300 bytes gives 00 00 02 2C, as 2 * 128 + 44. Frame sizes above use all eight
    // bits.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.append(char((size >> shift) & 0x7F));
    return tag + body;
}

} // namespace talvira
