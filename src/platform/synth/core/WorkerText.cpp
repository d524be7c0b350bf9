#include "platform/synth/core/WorkerText.h"
#include "platform/synth/protocol/Utf8.h"

#include <cctype>
#include <clocale>
#include <cstring>
#include <cwctype>

namespace talvira::workertext {

std::u32string decodeUtf8(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07. For C3 A9, C3 gives
        // 3, and 3 << 6 | 0x29 is U+00E9.
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        std::size_t j = i + 1;
        for (; j < s.size() && j <= i + static_cast<std::size_t>(extra); ++j) {
            const auto next = static_cast<unsigned char>(s[j]);
            if ((next & 0xC0) != 0x80)
                break;
            c = (c << 6) | (next & 0x3F);
        }
        // A sequence cut short uses up only its lead byte, so the byte that broke it is read
        // afresh: in E2 82 41 the final 'A' survives.
        if (j != i + 1 + static_cast<std::size_t>(extra)) {
            c = U'\uFFFD';
            j = i + 1;
        }
        out.push_back(c);
        i = j;
    }
    return out;
}

std::string encodeUtf8(const std::u32string& s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        // Surrogates and values past U+10FFFF have no valid UTF-8 form.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = U'\uFFFD';
        synthproto::appendUtf8(out, c);
    }
    return out;
}

bool isCapital(char32_t c) {
    static const locale_t utf8 =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80 || !utf8)
        return c >= U'A' && c <= U'Z';
    return iswupper_l(static_cast<wint_t>(c), utf8);
}

bool isWordChar(char32_t c) {
    static const locale_t utf8 =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Without the locale, only ASCII counts. The mask keeps isalnum's argument in range, and the
    // second test rejects U+00E9, which masks to 'i'.
    if (c < 0x80 || !utf8)
        return std::isalnum(static_cast<int>(c & 0x7F)) && c < 0x80;
    return iswalnum_l(static_cast<wint_t>(c), utf8);
}

std::string unescapeXml(const std::string& s) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    // One pass, with output never rescanned: "&amp;lt;" becomes "&lt;", not "<". Other entities,
    // numeric ones included, stay as written.
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&')
            for (const auto& e : kEntities)
                if (s.compare(i, std::strlen(e.entity), e.entity) == 0) {
                    out += e.c;
                    i += std::strlen(e.entity);
                    replaced = true;
                    break;
                }
        if (!replaced)
            out += s[i++];
    }
    return out;
}

} // namespace talvira::workertext
