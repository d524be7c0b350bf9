// Markup normaliser: any UTF-8 text through the plain and the XML path. Ill-formed XML may be
// refused with a SpeechError; anything else that comes back must hold the position map's
// promises and, for XML, be well-formed SSML itself.

#include "FuzzRequire.h"
#include "platform/speech/base/SpeechError.h"
#include "platform/speech/text/Markup.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace talvira;

namespace {

using talvira::fuzz::require;

std::size_t codePoints(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

void check(const PreparedText& p, const QString& text) {
    const int size = static_cast<int>(text.size());
    require(p.utf8.find('\0') == std::string::npos, "no NUL in espeak-ng's text");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded =
        utf8(QByteArrayView(p.utf8.data(), static_cast<qsizetype>(p.utf8.size())));
    require(!utf8.hasError(), "valid UTF-8");
    (void)decoded;
    require(p.utf16Offset.size() == codePoints(p.utf8) + 1, "one map entry per code point + end");
    for (std::size_t i = 0; i < p.utf16Offset.size(); ++i) {
        require(p.utf16Offset[i] >= 0 && p.utf16Offset[i] <= size, "map within the text");
        require(i == 0 || p.utf16Offset[i - 1] <= p.utf16Offset[i], "map non-decreasing");
    }
    const int probes[] = {-2147483647 - 1,
                          -1,
                          0,
                          1,
                          2,
                          size / 2,
                          size,
                          size + 1,
                          static_cast<int>(p.utf16Offset.size()),
                          2147483647};
    for (int pos : probes) {
        const int off = p.callerOffset(pos);
        require(off >= 0 && off <= size, "callerOffset within the text");
    }
    if (p.ssml) {
        // Namespaces are not ours to check: the caller's prefixes pass through as written.
        QXmlStreamReader reader(QString::fromStdString(p.utf8));
        reader.setNamespaceProcessing(false);
        while (!reader.atEnd())
            reader.readNext();
        require(!reader.hasError(), "normalised SSML is well-formed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    check(preparePlainText(text), text);
    try {
        const PreparedText first = prepareXmlText(text, MarkupState{});
        check(first, text);
        // What the persist-XML flag carries into the next call.
        check(prepareXmlText(text, first.endState), text);
    } catch (const SpeechError&) {
    }
    return 0;
}
