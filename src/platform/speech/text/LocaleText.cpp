#include "platform/speech/text/LocaleText.h"

#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace talvira {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// The machine's own UTF-16, so the result is a QString's storage as it is (and no byte-order
// mark is either written or eaten on the way, as a detour through UTF-8 would).
constexpr const char* kTarget =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";

// Owns one conversion descriptor; iconv_t is not shareable across threads, so each decode
// opens its own.
class Converter {
public:
    explicit Converter(const char* codeset) : m_cd(iconv_open(kTarget, codeset)) {}
    ~Converter() {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

} // namespace

QString decodeBytesFrom(const char* codeset, const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    Converter converter(codeset && *codeset ? codeset : "UTF-8");
    if (!converter.valid())
        return decodeBytesFrom("UTF-8", bytes);

    // Decoded straight into the text, which grows until the input fits: a byte of input rarely
    // gives more than two code units. Left uninitialised, a book-length file is not first
    // cleared and then copied (a tenth of the time a 10 MB text took to open).
    QString text(bytes.size() * 2 + 8, Qt::Uninitialized);
    const auto capacity = [&] { return static_cast<std::size_t>(text.size()) * sizeof(char16_t); };
    std::size_t used = 0;
    char* in = const_cast<char*>(bytes.constData());
    std::size_t inLeft = static_cast<std::size_t>(bytes.size());

    // iconv's output from where it has got to; grows the text when it is full. Returns iconv's
    // result and leaves errno as iconv left it.
    auto step = [&](char** src, std::size_t* srcLeft) {
        for (;;) {
            char* dst = reinterpret_cast<char*>(text.data()) + used;
            std::size_t dstLeft = capacity() - used;
            const std::size_t r = iconv(converter.get(), src, srcLeft, &dst, &dstLeft);
            used = capacity() - dstLeft;
            if (r != static_cast<std::size_t>(-1) || errno != E2BIG)
                return r;
            text.resize(text.size() * 2);
        }
    };

    while (inLeft > 0) {
        if (step(&in, &inLeft) != static_cast<std::size_t>(-1))
            break;
        // EILSEQ (not valid here) or EINVAL (cut off at the end): the byte at the stop point
        // becomes one replacement character and decoding starts again after it.
        if (capacity() - used < sizeof kReplacement)
            text.resize(text.size() * 2);
        std::memcpy(reinterpret_cast<char*>(text.data()) + used, &kReplacement,
                    sizeof kReplacement);
        used += sizeof kReplacement;
        ++in;
        --inLeft;
    }
    // Flush a stateful encoding's pending shift sequence.
    step(nullptr, nullptr);
    text.truncate(static_cast<qsizetype>(used / sizeof(char16_t)));
    // Given back in place (a large block shrinks where it is).
    text.squeeze();
    return text;
}

QString decodeLocaleBytes(const QByteArray& bytes) {
    return decodeBytesFrom(nl_langinfo(CODESET), bytes);
}

QString decodeTextFileBytes(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    const bool little = bytes.startsWith("\xFF\xFE");
    if (!little && !bytes.startsWith("\xFE\xFF"))
        return decodeLocaleBytes(bytes);
    // Code units as they stand: iconv would stop at a lone surrogate and, starting again one
    // byte on, read the rest of the file out of step.
    const qsizetype units = (bytes.size() - 2) / 2;
    QString text(units, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + 2;
    for (qsizetype i = 0; i < units; ++i, p += 2)
        text[i] = QChar(little ? char16_t(p[0] | p[1] << 8) : char16_t(p[0] << 8 | p[1]));
    if (bytes.size() % 2 != 0)
        text += QChar(kReplacement);
    return text;
}

} // namespace talvira
