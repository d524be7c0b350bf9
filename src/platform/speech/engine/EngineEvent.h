#pragma once

#include "platform/speech/base/SpObjectToken.h"

#include <QString>
#include <QVariant>
#include <variant>

namespace talvira {

// One event on its way to the window, in the order the engine raised it: the stream it belongs
// to, the byte offset of its audio in the output stream, and what happened there. A plain
// value, made on the engine's threads and handed to the window thread through the voice's
// inbox.
struct EngineEvent {
    struct StartStream {};
    struct EndStream {};
    // A written word or a sentence of the caller's text, as UTF-16 offset and length.
    struct Word {
        int pos = 0;
        int length = 0;
    };
    struct Sentence {
        int pos = 0;
        int length = 0;
    };
    struct Phoneme {
        int duration = 0; // ms until the next phoneme
        short nextPhoneId = 0;
        int feature = 0;
        short currentPhoneId = 0;
    };
    struct Viseme {
        int duration = 0;   // ms until the next viseme
        int visemeType = 0; // the next viseme
        int feature = 0;
        int visemeId = 0;
    };
    struct VoiceChange {
        SpObjectTokenPtr token;
    };
    struct Bookmark {
        QString name;
        int id = 0; // the name's number when it is one, else 0
    };
    struct AudioLevel {
        int level = 0; // 0..100
    };
    // An SSML <audio> element, its source as lParam.
    struct EnginePrivate {
        QVariant lParam;
    };
    // Speech failed under way; not one of the stream's events.
    struct Failed {
        QString description;
    };
    // The stream did something otherwise than asked, and goes on; not one of its events.
    struct Notice {
        QString description;
    };
    using Payload = std::variant<StartStream, EndStream, Word, Sentence, Phoneme, Viseme,
                                 VoiceChange, Bookmark, AudioLevel, EnginePrivate, Failed, Notice>;

    int streamNum = 0;
    qint64 streamPos = 0;
    Payload payload;

    template <class Kind> bool is() const { return std::holds_alternative<Kind>(payload); }
};

} // namespace talvira
