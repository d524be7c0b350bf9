#pragma once

#include <string>

namespace talvira {

// Our phone ids and the 22-class viseme set for the IPA phoneme names the engines send (stress
// marks are not part of them). Symbols of other languages fall to the nearest class; length marks and
// diacritics are ignored. Pure functions, any thread.
namespace phones {

constexpr short kSilence = 0;  // a pause, or nothing
constexpr int kSilenceViseme = 0;

// A stable id for an IPA phoneme; a symbol outside the table gets kOther.
short phoneId(const std::string& ipa);
// The viseme class 0..21 of an IPA phoneme.
int visemeId(const std::string& ipa);

extern const short kOther;

} // namespace phones
} // namespace talvira
