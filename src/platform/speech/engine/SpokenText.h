#pragma once

#include "platform/speech/text/EngineText.h"
#include "platform/speech/text/PreparedText.h"

#include <QString>
#include <vector>

namespace talvira {

// A stream's text as the engines are given it, with what the engine thread finds in it once:
// where its sentences start and where its markup switches voices. Engine thread only.
struct SpokenText {
    PreparedText prepared;
    QString text;               // what Word and Sentence positions point into
    std::vector<int> sentences; // code point indices of prepared.utf8
    std::vector<enginetext::VoiceSwitch> switches;

    // The code point index of the text's end.
    int endIndex() const { return static_cast<int>(prepared.utf16Offset.size()) - 1; }
};

} // namespace talvira
