/*
 * Turns one phone name into an IPA symbol: silences are settled first, whatever the language, then
 * the tag's primary part picks a table and its length or softness rule, or leaves the phone to
 * Flite's mapping.
 */
#include "platform/synth/festival/FestivalPhones.h"

#include "platform/synth/flite/FlitePhones.h"

#include <string_view>

namespace talvira::festivalphones {

namespace {

struct Phone {
    std::string_view festival;
    std::string_view ipa;
};

// Doubled vowels must be listed: ipa() takes an unlisted doubled letter for a soft consonant, so
// "aa" without its entry would become "aʲ".
constexpr Phone kRussian[] = {
    {"a", "ɐ"},  {"aa", "a"}, {"e", "ɪ"},  {"ee", "e"},  {"i", "ɪ"},  {"ii", "i"},  {"y", "ɨ"},
    {"yy", "ɨ"}, {"u", "ʊ"},  {"uu", "u"}, {"oo", "o"},  {"ae", "ə"}, {"ay", "ə"},  {"ur", "ʊ"},
    {"c", "ts"}, {"ch", "tɕ"}, {"sh", "ʂ"}, {"sch", "ɕː"}, {"zh", "ʐ"}, {"h", "x"},  {"hh", "xʲ"},
    {"j", "j"},
};

constexpr Phone kCzech[] = {
    {"c", "ts"},  {"c~", "tʃ"}, {"ch", "x"},  {"d~", "ɟ"},  {"t~", "c"},  {"n~", "ɲ"},
    {"n*", "ŋ"},  {"r~", "r̝"}, {"r~*", "r̝̊"}, {"s~", "ʃ"}, {"z~", "ʒ"},  {"dz~", "dʒ"},
    {"h", "ɦ"},   {"g", "ɡ"},
};

constexpr Phone kFinnish[] = {
    {"@", "æ"}, {"&", "ø"}, {"T", "θ"}, {"D", "ð"}, {"S", "ʃ"},
    {"Z", "ʒ"}, {"N", "ŋ"}, {"L", "l"}, {"g", "ɡ"},
};

bool isSilence(std::string_view phone) {
    return phone == "pau" || phone == "#" || phone == "##" || phone == "_" || phone == "sil" ||
           phone == "h#" || phone == "brth";
}

// A miss returns the phone itself, which the Russian branch of ipa() relies on to tell that no
// entry applied.
template <std::size_t N>
std::string lookUp(const Phone (&table)[N], std::string_view phone) {
    for (const Phone& p : table)
        if (p.festival == phone)
            return std::string(p.ipa);
    return std::string(phone);
}

} // namespace

std::string ipa(const std::string& phone, const std::string& language) {
    if (isSilence(phone))
        return "_";
    // Without a '-', find gives npos and substr keeps the whole tag: "en-us" becomes "en", "ru"
    // stays.
    const std::string primary = language.substr(0, language.find('-'));
    if (primary == "ru") {
        const std::string known = lookUp(kRussian, phone);
        if (known != phone)
            return known;
        // A consonant written twice is the soft one.
        if (phone.size() == 2 && phone[0] == phone[1])
            return phone.substr(0, 1) + "ʲ";
        return phone;
    }
    if (primary == "cs" || primary == "fi") {
        std::string_view base = phone;
        // The tables hold no length marks, so "c~:" is looked up as "c~" and becomes "tʃː"; a lone
        // ":" stays whole.
        const bool longPhone = base.size() > 1 && base.back() == ':';
        if (longPhone)
            base.remove_suffix(1);
        std::string symbol = primary == "cs" ? lookUp(kCzech, base) : lookUp(kFinnish, base);
        return longPhone ? symbol + "ː" : symbol;
    }
    return flitephones::ipa(phone);
}

} // namespace talvira::festivalphones
