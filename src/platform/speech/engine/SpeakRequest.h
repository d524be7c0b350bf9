#pragma once

#include "platform/speech/base/SpObjectToken.h"
#include "platform/speech/output/OutputSpec.h"
#include "platform/speech/text/Markup.h"

#include <QString>
#include <optional>
#include <string>

namespace talvira {

// What one Speak call hands to the engine.
struct SpeakRequest {
    int streamNum = 0;
    QString text; // the caller's text (for a file name: the path)
    int flags = 0;
    // Prepared on the window thread so that ill-formed XML fails the Speak call; unset for a
    // file name, which the engine reads first.
    std::optional<PreparedText> prepared;
    MarkupState startState; // for a file read as XML
    // Where a relative <audio src> is found: the folder of the document the text came from
    // (the file itself for a file name), else empty for the current directory.
    QString documentFolder;
    std::string voiceId;
    SpObjectTokenPtr voiceToken;
    OutputSpec output;
};

} // namespace talvira
