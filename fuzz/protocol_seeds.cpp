// Writes the protocol fuzzer's seed corpus: real frames of every message type as encodeFrame
// makes them, one conversation per file. Usage: protocol_seeds DIR

#include "platform/synth/protocol/SynthProtocol.h"

#include <fstream>
#include <iostream>

using namespace talvira::synthproto;

// Builds sample messages by hand and writes them as four files, "requests", "answers",
// "failed-hello" and "speak". DIR must already exist, since an ofstream creates files but no
// directories.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: protocol_seeds DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    // Frames go back to back with nothing between them, in list order. Binary mode keeps the
    // stream from translating any byte that looks like a line end.
    auto write = [&](const std::string& name, const std::vector<Message>& messages) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        for (const Message& m : messages)
            out << encodeFrame(m);
    };

    const Speak speak{.requestId = 7,
                      .text = "Hello <b>world</b>",
                      .ssml = true,
                      .voiceId = "gmw/en",
                      .wordGap10ms = 3,
                      .punctuation = true};
    write("requests", {Hello{}, speak, Decode{.requestId = 8, .path = "/tmp/sound.wav"},
                       Cancel{.requestId = 7}, Quit{}});

    const HelloAnswer answer{
        .sampleRate = 22050,
        .voices = {{"gmw/en", "English (Great Britain)", "en-gb"}, {"trk/uz", "Uzbek", "uz"}}};
    // The samples include both ends of the 16-bit range, 32767 and -32768.
    const Audio audio{
        .requestId = 7, .sampleRate = 22050, .pcm = {0, 1000, -1000, 32767, -32768, 5}};
    // At 22050 samples a second, sample 441 lies 20 ms into the audio.
    const Event word{
        .requestId = 7, .type = EventType::Word, .sample = 441, .textPosition = 1, .length = 5};
    Event mark = word;
    mark.type = EventType::Mark;
    mark.name = "12";
    Event phoneme = word;
    phoneme.type = EventType::Phoneme;
    // The two escaped bytes are one UTF-8 character, U+0259, so this name has more bytes than
    // characters.
    phoneme.name = "h\xc9\x99";
    // Number 8 is the Decode request's in "requests"; the other answers that carry a number use 7,
    // the Speak's.
    const Error error{.requestId = 8,
                      .text = "not a sound file: Format not recognised",
                      .kind = ErrorKind::NotSoundFile};
    write("answers", {answer, audio, word, mark, phoneme, Done{.requestId = 7}, error});

    write("failed-hello", {HelloAnswer{.error = "espeak-ng data not found"}});
    write("speak", {speak});
    return 0;
}
