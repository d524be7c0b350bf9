#include "platform/speech/text/PhoneTables.h"

#include <QString>

#include <array>
#include <string_view>

namespace talvira::phones {

namespace {

struct Phone {
    std::u32string_view ipa;
    int viseme;
};

// Index = phone id. Diphthongs and affricates first where the viseme set names them; the other
// symbols of espeak-ng's languages by their place of articulation and lip shape.
constexpr Phone kPhones[] = {
    {U"_", 0},   {U"æ", 1},   {U"ə", 1},   {U"ʌ", 1},   {U"ɑ", 2},   {U"ɔ", 3},   {U"ɛ", 4},
    {U"ʊ", 4},   {U"ɝ", 5},   {U"j", 6},   {U"i", 6},   {U"ɪ", 6},   {U"w", 7},   {U"u", 7},
    {U"o", 8},   {U"aʊ", 9},  {U"ɔɪ", 10}, {U"aɪ", 11}, {U"h", 12},  {U"ɹ", 13},  {U"l", 14},
    {U"s", 15},  {U"z", 15},  {U"ʃ", 16},  {U"tʃ", 16}, {U"dʒ", 16}, {U"ʒ", 16},  {U"ð", 17},
    {U"f", 18},  {U"v", 18},  {U"d", 19},  {U"t", 19},  {U"n", 19},  {U"θ", 19},  {U"k", 20},
    {U"g", 20},  {U"ɡ", 20},  {U"ŋ", 20},  {U"p", 21},  {U"b", 21},  {U"m", 21},
    // nearest classes for other symbols
    {U"a", 2},   {U"ɐ", 1},   {U"ɜ", 5},   {U"ɚ", 5},   {U"e", 4},   {U"eɪ", 4},  {U"oʊ", 8},
    {U"əʊ", 8},  {U"ɒ", 3},   {U"ɨ", 6},   {U"y", 7},   {U"ʏ", 7},   {U"ø", 8},   {U"œ", 4},
    {U"ɯ", 7},   {U"ɤ", 8},   {U"ɵ", 8},   {U"ɘ", 1},   {U"ɶ", 2},   {U"ɞ", 3},   {U"ᵻ", 6},
    {U"r", 13},  {U"ɾ", 13},  {U"ɽ", 13},  {U"ʁ", 13},  {U"ʀ", 13},  {U"ɻ", 13},  {U"ɫ", 14},
    {U"ʎ", 14},  {U"ɭ", 14},  {U"ɬ", 14},  {U"ɮ", 14},  {U"ts", 15}, {U"dz", 15}, {U"ɕ", 16},
    {U"ʑ", 16},  {U"ʂ", 16},  {U"ʐ", 16},  {U"tɕ", 16}, {U"dʑ", 16}, {U"x", 12},  {U"ç", 12},
    {U"χ", 12},  {U"ħ", 12},  {U"ʕ", 12},  {U"ɦ", 12},  {U"ʔ", 12},  {U"ɣ", 20},  {U"ʝ", 6},
    {U"c", 20},  {U"ɟ", 20},  {U"q", 20},  {U"ɢ", 20},  {U"ɲ", 19},  {U"ɳ", 19},  {U"ɴ", 20},
    {U"ʈ", 19},  {U"ɖ", 19},  {U"β", 21},  {U"ɸ", 18},  {U"ʋ", 18},  {U"ɥ", 7},   {U"ɰ", 7},
    {U"ʍ", 7},   {U"ɱ", 21},
};

bool isModifier(char32_t c) {
    // length marks, stress, tie bars, superscripts and combining diacritics
    return c == U'ː' || c == U'ˑ' || c == U'ˈ' || c == U'ˌ' || c == U'ʰ' || c == U'ʲ' ||
           c == U'ʷ' || c == U'ˠ' || c == U'ˤ' || c == U'ʼ' || c == U'ʱ' || c == U'\'' ||
           c == U',' || c == U':' || c == U'-' || (c >= 0x0300 && c <= 0x036F) ||
           (c >= 0x1DC0 && c <= 0x1DFF);
}

std::u32string normalised(const std::string& ipa) {
    std::u32string out;
    for (char32_t c : QString::fromStdString(ipa).toStdU32String()) {
        if (!isModifier(c))
            out.push_back(c);
    }
    return out;
}

int find(std::u32string_view symbol) {
    for (size_t i = 0; i < std::size(kPhones); ++i) {
        if (kPhones[i].ipa == symbol)
            return static_cast<int>(i);
    }
    return -1;
}

// The whole symbol, else its first two code points, else its first one.
int lookup(const std::string& ipa) {
    const std::u32string s = normalised(ipa);
    if (s.empty())
        return 0;
    for (size_t n : {s.size(), size_t(2), size_t(1)}) {
        if (n <= s.size()) {
            if (int i = find(std::u32string_view(s).substr(0, n)); i >= 0)
                return i;
        }
    }
    return -1;
}

} // namespace

const short kOther = static_cast<short>(std::size(kPhones));

short phoneId(const std::string& ipa) {
    const int i = lookup(ipa);
    return i < 0 ? kOther : static_cast<short>(i);
}

int visemeId(const std::string& ipa) {
    const int i = lookup(ipa);
    // An unknown sound still moves the mouth: the open neutral vowel is the nearest guess.
    return i < 0 ? 1 : kPhones[i].viseme;
}

} // namespace talvira::phones
