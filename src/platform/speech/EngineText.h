#pragma once

#include <string>
#include <vector>

namespace talvira {

// The engine's view of a prepared text (plain, or the normalised SSML that Markup makes):
// where its sentences start and how to restart synthesis in the middle of it. Indices count
// code points of the UTF-8 text, as espeak-ng's positions do. Pure functions, any thread.
namespace enginetext {

// The code point index of each sentence's first character, in order; at least one entry.
// In SSML, tags are skipped and count as sentence breaks after a full stop.
std::vector<int> sentenceStarts(const std::string& utf8, bool ssml);

// The text from code point index `from` on. For SSML the elements open at that point are
// opened again in front of it, and prefixCodePoints tells how many code points that added.
std::string textFrom(const std::string& utf8, bool ssml, int from, int& prefixCodePoints);

// The voice names that SSML <voice name="..."> elements switch to, with the code point index
// where each switch takes effect (also where an element ends and the outer voice returns;
// the name is then empty for the stream's own voice).
struct VoiceSwitch {
    int index;
    std::string name;
};
std::vector<VoiceSwitch> voiceSwitches(const std::string& ssml);

} // namespace enginetext
} // namespace talvira
