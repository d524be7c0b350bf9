#pragma once

// The text a Flite worker is handed, made into what Flite can speak. Flite knows no marks and
// no SSML: the markup is taken apart into plain pieces of text (each character remembering its
// place in the text handed in), marks, pauses and sound-file references, with the prosody in
// force for each piece; markup Flite cannot do is dropped and its text spoken plainly. A mark
// between texts spoken alike stays inside the one text, so that it never cuts a sentence in two.
// Each text piece is then cut into utterances at sentence ends, so that speech starts soon and a
// cancel is heard within one utterance. Pure functions; any thread. FliteMarkup.cpp takes the
// markup apart, FliteUtterances.cpp cuts the utterances, FliteText.cpp holds the rest.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace talvira::flitetext {

// A mark inside a text piece: it stands before the character at (at == the text's size: after
// the last one).
struct InlineMark {
    std::size_t at = 0;
    std::string name;
};

struct Piece {
    enum class Kind { Text, Mark, Break, Audio, Voice };
    Kind kind = Kind::Text;
    std::u32string text;                // Text
    std::vector<std::int32_t> position; // Text: for each character, its 1-based code point place
    std::string name;     // Mark: its name; Audio: its source; Voice: the voice from here on
                          // (empty: the request's own)
    int milliseconds = 0; // Break
    bool sentenceBoundary = false; // Break: an <s> or <p> starts or ends here, and the text
                                   // after it starts a sentence whatever the text before ends in
    double rate = 1.0;             // Text: speed factor of the prosody in force
    double pitch = 1.0;            // Text: pitch factor
    double volume = 1.0;           // Text: gain
    std::vector<InlineMark> marks; // Text: in the order of their places
};

// A blank between tokens: the ASCII ones, the no-break space and the ideographic space.
bool isSpace(char32_t c);

// ssml false: the whole text is one text piece. Never fails: what cannot be read as markup is
// text.
std::vector<Piece> splitMarkup(const std::u32string& input, bool ssml);

// The piece with its punctuation marks spelled out as words ("," becomes " comma,"), each word
// placed where its mark stands; a mark inside a word ("it's", "e-mail") stays as it is.
Piece spellPunctuation(const Piece& piece);

struct Utterance {
    std::size_t begin = 0; // into the piece's text
    std::size_t end = 0;
    bool startsSentence = false;
};

// Whose reader of text the cutting into utterances follows: each engine phrases an utterance,
// and pauses around it, as its own reader cuts the text.
enum class Reader { Flite, Festival };

// The piece's text cut after sentence ends (and clause ends, where the reader cuts there), and
// where a sentence runs long, at a space.
std::vector<Utterance> utterances(const std::u32string& text, bool pieceStartsSentence,
                                  Reader reader = Reader::Flite);

// Whether what follows text starts a sentence: text ends one, or is only spaces after one
// (before).
bool endsSentence(const std::u32string& text, bool before);

// The utterance without the spaces around it: [first, second) of the text.
std::pair<std::size_t, std::size_t> spokenPart(const std::u32string& text, const Utterance& u);

// The scripts of the letters in text that an English voice has no letters for ("Cyrillic",
// "Chinese", "Arabic" …), each once, in the order they first come.
std::vector<std::string> unreadableScripts(const std::u32string& text);

// Where the token (Flite's token name) stands in text at from or after it; npos when it does
// not (Flite has changed it).
std::size_t findToken(const std::u32string& text, const std::u32string& token, std::size_t from);

} // namespace talvira::flitetext
