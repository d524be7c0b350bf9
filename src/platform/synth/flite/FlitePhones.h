#pragma once

// Flite's US English phone names (ARPAbet in lower case, "pau" for a pause) as the IPA symbols
// the window's phone and viseme tables take. Pure; any thread.

#include <string>

namespace talvira::flitephones {

// The IPA for a Flite phone; a name Flite's other lexicons may bring is handed on as it is.
std::string ipa(const std::string& flitePhone);

} // namespace talvira::flitephones
