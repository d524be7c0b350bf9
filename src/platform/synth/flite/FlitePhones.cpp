/*
 * Turns Flite's segment names into the IPA text that phoneme events carry, by searching a small
 * fixed table.
 */
#include "platform/synth/flite/FlitePhones.h"

#include <string_view>

namespace talvira::flitephones {

std::string ipa(const std::string& flitePhone) {
    // Both pause names give "_", which FliteEngine::placeEvents looks past to find the first
    // sound; with another symbol the opening pause would count as sound and be kept whole.
    static constexpr struct {
        std::string_view flite;
        std::string_view ipa;
    } kPhones[] = {
        {"pau", "_"}, {"h#", "_"}, {"aa", "ɑ"},  {"ae", "æ"},  {"ah", "ʌ"},  {"ao", "ɔ"},
        {"aw", "aʊ"}, {"ax", "ə"}, {"ay", "aɪ"}, {"b", "b"},   {"ch", "tʃ"}, {"d", "d"},
        {"dh", "ð"},  {"eh", "ɛ"}, {"er", "ɝ"},  {"ey", "eɪ"}, {"f", "f"},   {"g", "ɡ"},
        {"hh", "h"},  {"ih", "ɪ"}, {"iy", "i"},  {"jh", "dʒ"}, {"k", "k"},   {"l", "l"},
        {"m", "m"},   {"n", "n"},  {"ng", "ŋ"},  {"ow", "oʊ"}, {"oy", "ɔɪ"}, {"p", "p"},
        {"r", "ɹ"},   {"s", "s"},  {"sh", "ʃ"},  {"t", "t"},   {"th", "θ"},  {"uh", "ʊ"},
        {"uw", "u"},  {"v", "v"},  {"w", "w"},   {"y", "j"},   {"z", "z"},   {"zh", "ʒ"},
    };
    for (const auto& p : kPhones)
        if (p.flite == flitePhone)
            return std::string(p.ipa);
    // A name the table lacks, matched by exact case, goes out unchanged and counts as sound.
    return flitePhone;
}

} // namespace talvira::flitephones
