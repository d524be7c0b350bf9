#pragma once

#include "platform/speech/text/PositionMap.h"

#include <QString>
#include <string>
#include <vector>

namespace talvira {

// State that the classic state tags set and the persist-XML flag carries into later calls.
struct MarkupState {
    int volume = 100; // <volume level>
    int rate = 0;     // <rate absspeed>, -10..10
    int pitch = 0;    // <pitch absmiddle>, -10..10
    bool operator==(const MarkupState&) const = default;
};

// The text as handed to the engine, with the way back to the caller's text.
struct PreparedText {
    std::string utf8; // plain text, or normalised SSML when ssml is set
    bool ssml = false;
    // For each code point index i of utf8 (0-based), the UTF-16 offset in the caller's text
    // of the character it came from; one extra entry for the end.
    PositionMap utf16Offset;
    MarkupState endState; // the state after the text (for the persist-XML flag)
    // The marks (<mark name>, <bookmark mark>) in text order. The engine is given each as
    // <mark name="i"/>, i its index here, so that no name of ours is ever spoken, whatever its
    // length or characters; index is the code point index of that tag in utf8.
    struct Bookmark {
        QString name;
        int index = 0;
    };
    std::vector<Bookmark> bookmarks;
    // The <audio> elements, outermost only, in text order. Their content (the text spoken when
    // the sound cannot be played) stays in utf8, between the code point indices from and to;
    // the element's tags do not, so no engine plays or drops anything by itself.
    struct Sound {
        QString src; // as written
        int from = 0;
        int to = 0; // from < to: the content starts with a blank
    };
    std::vector<Sound> sounds;

    // An engine's position (1-based, in code points of utf8) to a 0-based UTF-16 offset in the
    // caller's text.
    int callerOffset(int enginePosition) const;
};

} // namespace talvira
