#pragma once

#include "platform/speech/base/SpObjectToken.h"
#include "platform/speech/workers/WorkerClient.h"

#include <QString>
#include <string>
#include <vector>

namespace talvira {

// The order and the display names of the engines' voices, as the voice's token collection
// shows them. Pure functions: any thread.

// The user's language as a lower-case tag ("uz-uz", "en-us") from LC_ALL, LC_MESSAGES or LANG,
// the first that is set and not empty. "C", "POSIX" or nothing at all: English (America),
// "en-us", the language those locales' messages are in.
std::string localeLanguage();

// The voice of localeLanguage first (its exact tag, else its primary language: "uz-uz" finds
// "uz"), then all the others by description. Without a voice for the language, just by
// description.
std::vector<VoiceInfo> orderVoices(std::vector<VoiceInfo> voices,
                                   const std::string& localeLanguage);

// A readable name: espeak-ng's name with underscores as blanks ("Lang_Belta" → "Lang Belta");
// the identifier when it has none.
QString voiceDescription(const VoiceInfo& voice);

// The token's attributes of a voice: those its engine says, and none it does not.
SpObjectToken::Attributes voiceAttributes(const VoiceInfo& voice);

} // namespace talvira
