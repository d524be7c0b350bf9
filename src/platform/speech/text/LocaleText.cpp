#include "platform/speech/text/LocaleText.h"

#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <vector>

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

    // Bytes of UTF-16 output; a byte of input rarely gives more than two code units.
    std::vector<char> out(static_cast<std::size_t>(bytes.size()) * 4 + 16);
    std::size_t used = 0;
    char* in = const_cast<char*>(bytes.constData());
    std::size_t inLeft = static_cast<std::size_t>(bytes.size());

    auto convert = [&](char** src, std::size_t* srcLeft) {
        // Grows the output until the input is consumed or a bad byte stops it.
        for (;;) {
            char* dst = out.data() + used;
            std::size_t dstLeft = out.size() - used;
            const std::size_t r = iconv(converter.get(), src, srcLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (r != static_cast<std::size_t>(-1))
                return 0;
            if (errno != E2BIG)
                return errno;
            out.resize(out.size() * 2);
        }
    };

    while (inLeft > 0) {
        const int error = convert(&in, &inLeft);
        if (error == 0)
            break;
        // EILSEQ (not valid here) or EINVAL (cut off at the end): the byte at the stop point
        // becomes one replacement character and decoding starts again after it.
        if (out.size() - used < sizeof kReplacement)
            out.resize(out.size() * 2);
        std::memcpy(out.data() + used, &kReplacement, sizeof kReplacement);
        used += sizeof kReplacement;
        ++in;
        --inLeft;
    }
    // Flush a stateful encoding's pending shift sequence.
    for (;;) {
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        const std::size_t r = iconv(converter.get(), nullptr, nullptr, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r != static_cast<std::size_t>(-1) || errno != E2BIG)
            break;
        out.resize(out.size() * 2);
    }
    QString text(static_cast<qsizetype>(used / sizeof(char16_t)), Qt::Uninitialized);
    std::memcpy(text.data(), out.data(), used - used % sizeof(char16_t));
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
