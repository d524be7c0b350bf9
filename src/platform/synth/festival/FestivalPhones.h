#pragma once

#include <string>

// Festival's phone names to the IPA symbols the window's phoneme and viseme tables take. Each
// voice speaks in its language's phone set: English voices in the radio set (Flite's), the
// Russian in one that doubles a letter for softness and stress, the Czech and the Finnish in
// sets that mark length with ':'. Pure functions; any thread.

namespace talvira::festivalphones {

// language: the voice's tag ("en-us", "ru", "cs", "fi"). A silence of any set is "_"; a phone
// no table knows is passed on as it stands.
std::string ipa(const std::string& phone, const std::string& language);

} // namespace talvira::festivalphones
