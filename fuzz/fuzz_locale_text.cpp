// Opened text files from the locale's character set: any bytes under C.UTF-8, and under
// single-byte character sets, where every byte must give exactly one character.

#include "FuzzRequire.h"
#include "platform/speech/text/LocaleText.h"

#include <QString>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace talvira;

namespace {

using talvira::fuzz::require;

// A high half followed by a low half is stepped over as one pair, so any surrogate the second test
// still sees has no partner. D83D DE00 passes, while DE00 D83D fails at index 0. An empty string
// passes.
bool noLoneSurrogates(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (s[i].isSurrogate())
            return false;
    }
    return true;
}

// A single-byte locale when the machine has one; the C.UTF-8 path always runs.
bool g_haveSingleByteLocale = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The first name setlocale accepts wins. A refused name returns null and leaves the locale as
    // it was, so trying several does no harm.
    for (const char* name : {"en_US.ISO-8859-1", "en_US", "de_DE.ISO-8859-1", "ru_RU.KOI8-R"}) {
        if (std::setlocale(LC_ALL, name)) {
            g_haveSingleByteLocale = true;
            break;
        }
    }
    if (!g_haveSingleByteLocale)
        std::setlocale(LC_ALL, "C.UTF-8");
    std::fprintf(stderr, "single-byte locale: %s\n", g_haveSingleByteLocale ? "yes" : "no");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QString utf8 = decodeBytesFrom("UTF-8", bytes);
    require(noLoneSurrogates(utf8), "UTF-8: no lone surrogates");
    // One byte gives at most one UTF-16 unit: a four-byte sequence becomes a surrogate pair, two
    // units from four bytes.
    require(utf8.size() <= bytes.size(), "UTF-8: never more units than bytes");
    // Only bytes that survive the trip through QString unchanged are compared, which leaves out
    // ill-formed input; text with a NUL is left out too.
    if (QString::fromUtf8(bytes).toUtf8() == bytes && !bytes.contains('\0'))
        require(utf8 == QString::fromUtf8(bytes), "UTF-8: valid text decodes as it is");

    for (const char* set : {"ISO-8859-1", "CP1251", "KOI8-R"}) {
        const QString s = decodeBytesFrom(set, bytes);
        require(s.size() == bytes.size(), "single-byte set: one character per byte");
    }
    const QString unknown = decodeBytesFrom("NO-SUCH-CHARSET", bytes);
    require(unknown == utf8, "an unknown set decodes as UTF-8");

    const QString local = decodeLocaleBytes(bytes);
    require(noLoneSurrogates(local), "locale: no lone surrogates");
    // Under C.UTF-8 several bytes can make one character, so the count holds only when a
    // single-byte locale was set at start-up.
    if (g_haveSingleByteLocale)
        require(local.size() == bytes.size(), "single-byte locale: one character per byte");
    return 0;
}
