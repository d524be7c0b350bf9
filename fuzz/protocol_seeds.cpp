// Writes the protocol fuzzer's seed corpus: real frames of every message type as encodeFrame
// makes them, one conversation per file. Usage: protocol_seeds DIR

#include "platform/synth/protocol/SynthProtocol.h"

#include <fstream>
#include <iostream>

using namespace talvira::synthproto;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: protocol_seeds DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    // Frames are written back to back with nothing between them, the form decodeFrames takes.
    // Binary mode keeps bytes equal to a newline from being translated on some platforms. The
    // directory must already exist, as ofstream creates files but not directories.
    auto write = [&](const std::string& name, const std::vector<Message>& messages) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        for (const Message& m : messages)
            out << encodeFrame(m);
    };

    Message hello{.type = MessageType::Hello};
    Message speak{.type = MessageType::Speak, .requestId = 7, .text = "Hello <b>world</b>"};
    speak.ssml = true;
    speak.voiceId = "gmw/en";
    speak.wordGap10ms = 3;
    speak.punctuation = true;
    Message decode{.type = MessageType::Decode, .requestId = 8};
    decode.path = "/tmp/sound.wav";
    // Carries the id of the Speak request above, while Decode has its own. The answers below reuse
    // both: 7 for the speech and 8 for the error.
    Message cancel{.type = MessageType::Cancel, .requestId = 7};
    Message quit{.type = MessageType::Quit};
    write("requests", {hello, speak, decode, cancel, quit});

    Message answer{.type = MessageType::HelloAnswer};
    answer.sampleRate = 22050;
    answer.voices = {{"gmw/en", "English (Great Britain)", "en-gb"}, {"trk/uz", "Uzbek", "uz"}};
    Message audio{.type = MessageType::Audio, .requestId = 7};
    audio.sampleRate = 22050;
    // Includes both ends of the 16-bit range, so sign and byte order show in the encoded samples.
    audio.pcm = {0, 1000, -1000, 32767, -32768, 5};
    Message word{.type = MessageType::Event, .requestId = 7};
    word.eventType = EventType::Word;
    // At 22050 samples per second this is 20 ms into the audio.
    word.sample = 441;
    word.textPosition = 1;
    word.length = 5;
    // Copies the word event, so the request id, sample, position and length carry over and only
    // the type and name change.
    Message mark = word;
    mark.eventType = EventType::Mark;
    mark.name = "12";
    Message phoneme = word;
    phoneme.eventType = EventType::Phoneme;
    // The escapes are the UTF-8 form of U+0259, making a name of two characters in three bytes.
    phoneme.name = "h\xc9\x99";
    Message done{.type = MessageType::Done, .requestId = 7};
    Message error{.type = MessageType::Error, .requestId = 8};
    error.error = "not a sound file: Format not recognised";
    error.errorKind = ErrorKind::NotSoundFile;
    write("answers", {answer, audio, word, mark, phoneme, done, error});

    // A HelloAnswer with an error and no voices, in a file of its own because it stands in place
    // of the successful answer.
    Message failed{.type = MessageType::HelloAnswer};
    failed.error = "espeak-ng data not found";
    write("failed-hello", {failed});
    write("speak", {speak});
    return 0;
}
