// The phone ids and viseme classes of espeak-ng's IPA names.

#include "platform/speech/text/PhoneTables.h"

#include <gtest/gtest.h>
#include <set>

namespace talvira::test {
namespace {

TEST(PhoneTables, EachSymbolFallsToItsVisemeClassWhateverItsMarks) {
    const std::pair<const char*, int> cases[] = {
        {"_", phones::kSilenceViseme},
        {"", phones::kSilenceViseme},
        {"a", 2},
        {"aʊ", 9},  // a diphthong is one sound, not its first letter
        {"aɪ", 11},
        {"tʃ", 16}, // an affricate likewise
        {"t", 19},
        {"iː", 6},  // length marks,
        {"ˈɔ", 3},  // stress,
        {"pʰ", 21}, // aspiration,
        {"t̪", 19},  // and combining diacritics are no part of the symbol
        {"eɪə", 4}, // unknown as a whole: its first two code points
        {"ʈʂ", 19}, // nor those: its first one
        {"m", 21},
        {"☃", 1},   // no sound of ours: the neutral open mouth
    };
    for (const auto& [ipa, viseme] : cases)
        EXPECT_EQ(phones::visemeId(ipa), viseme) << ipa;
}

TEST(PhoneTables, KnownSymbolsHaveIdsOfTheirOwnAndUnknownOnesShareOne) {
    const char* known[] = {"a", "aʊ", "aɪ", "t", "tʃ", "ʃ", "s", "z", "ə", "m", "ŋ"};
    std::set<short> ids;
    for (const char* ipa : known) {
        const short id = phones::phoneId(ipa);
        EXPECT_GT(id, phones::kSilence) << ipa;
        EXPECT_LT(id, phones::kOther) << ipa;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), std::size(known));
    EXPECT_EQ(phones::phoneId("_"), phones::kSilence);
    EXPECT_EQ(phones::phoneId(""), phones::kSilence);
    EXPECT_EQ(phones::phoneId("aː"), phones::phoneId("a"));
    EXPECT_EQ(phones::phoneId("☃"), phones::kOther);
    EXPECT_EQ(phones::phoneId("ʘ"), phones::kOther);
}

} // namespace
} // namespace talvira::test
