#pragma once

#include <limits>
#include <string>
#include <vector>

namespace talvira {

// The engine's view of a prepared text (plain, or the normalised SSML that Markup makes):
// where its sentences start and how to restart synthesis in the middle of it. Indices count
// code points of the UTF-8 text, as the engines' positions do. Pure functions, any thread.
namespace enginetext {

// The code point index of each sentence's first character, in order; at least one entry.
// In SSML, tags are skipped and count as sentence breaks after a full stop; an <s> or <p> (open
// or closed) is one with or without it.
std::vector<int> sentenceStarts(const std::string& utf8, bool ssml);
// Those of them with no tag between the text before and their own, where every engine ends the
// sentence before too: the places where a text can be cut into pieces that the engine speaks
// as it speaks the whole. A full stop ends a sentence there only before a capital and after
// no abbreviation ("Mr.", "U.S.", "e.g."), or at a blank line: espeak-ng reads on over a full
// stop before a small letter, and Flite also over one before a digit or after an abbreviation;
// a piece ended there would close a sentence the whole text never closes, with its pause and
// its falling voice. A sentence that opens with a quote or a bracket before its capital is cut
// at that capital, after them: espeak-ng speaks the quote as a short pause, which a piece
// spoken from the quote would add to the pause of the sentence end before it.
std::vector<int> untaggedSentenceStarts(const std::string& utf8, bool ssml);

// The text from code point index `from` on, up to `to`. For SSML the elements open at `from`
// are opened again in front of it (prefixCodePoints tells how many code points that added) and
// those still open at `to` are closed after it.
std::string textFrom(const std::string& utf8, bool ssml, int from, int& prefixCodePoints,
                     int to = std::numeric_limits<int>::max());

// The text cut before each of the code point indices in `cuts` (ascending, each one of
// untaggedSentenceStarts), one piece for each stretch. Each piece's text runs on through the first
// spoken word of the next, so that the pause before that sentence is spoken as within one text
// (the reader cuts the audio where that word begins); more of the next sentence would only be
// synthesised to be thrown away. For SSML each piece
// opens again the elements open at its start (prefixCodePoints tells how many code points
// that added) and closes those still open at its end: every piece is a document of its own.
// One pass over the text.
// The cuts also in `runStarts` (where another engine takes over) are exact: the piece before
// ends there and no piece runs on past one, and a piece re-enters no <voice> closed before
// the run it belongs to.
struct Piece {
    int from = 0; // code point index where its own text starts
    int to = 0;   // where the next piece starts (the text's length for the last)
    int prefixCodePoints = 0;
    bool opensRun = false; // the first piece, or one cut at a run start
    std::string voiceId;   // the voice that speaks it; empty: the stream's
    std::string text;
};
std::vector<Piece> cutAt(const std::string& utf8, bool ssml, const std::vector<int>& cuts,
                         const std::vector<int>& sentenceStarts,
                         const std::vector<int>& runStarts = {});

// The voice names that SSML <voice name="..."> elements switch to, with the code point index
// where each switch takes effect (also where an element ends and the outer voice returns;
// the name is then empty for the stream's own voice). A start tag without a name of its own
// carries the name of the element around it, and what it asks of a voice instead: its
// xml:lang, gender, age and variant as written (empty where not given).
struct VoiceSwitch {
    int index;
    std::string name;
    int tagStart = 0;   // where the tag itself begins
    bool opens = false; // a <voice> start tag, not an end tag
    bool named = false; // the start tag has a name attribute of its own
    std::string language = {}, gender = {}, age = {}, variant = {};
    // Where its xml:lang="..." stands, in code point indices (equal: it has none).
    int languageFrom = 0, languageTo = 0;

    bool asksByAttributes() const {
        return !language.empty() || !gender.empty() || !age.empty() || !variant.empty();
    }
};
std::vector<VoiceSwitch> voiceSwitches(const std::string& ssml);
// Writes a blank over each code point from `from` up to `to`, so that every index after them
// stays where it was (an attribute taken out of a tag).
void blankCodePoints(std::string& utf8, int from, int to);

// Whether SSML between two code point indices says or does anything: a character that is not
// blank, a mark, a pause or a sound.
bool speaksBetween(const std::string& ssml, int from, int to);

} // namespace enginetext
} // namespace talvira
