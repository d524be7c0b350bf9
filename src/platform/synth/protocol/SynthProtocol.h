#pragma once

// The pipe protocol between the window's process and an engine's worker (talvira-synth,
// talvira-flite, talvira-festival).
//
// Every message is one frame: a 4-byte little-endian payload length, then the payload (a
// type byte and the message's fields). Frames are limited to kMaxFrameBytes; a decoder meets
// only the bytes it is given, so garbage can never make it allocate more than it holds.
// Pure functions and plain values: usable from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvira::synthproto {

// The worker reads requests on this descriptor and writes answers on the next one; its
// standard output stays free for anything a library might print.
constexpr int kRequestFd = 3;
constexpr int kAnswerFd = 4;

constexpr std::uint32_t kMaxFrameBytes = 16u * 1024u * 1024u;

enum class MessageType : std::uint8_t {
    // Requests.
    Hello = 1, // send the hello answer (again)
    Speak = 2,
    Decode = 3,
    Cancel = 4,
    Quit = 5,
    // Answers.
    HelloAnswer = 64,
    Audio = 65,
    Event = 66,
    Done = 67,
    Error = 68,
};

// CannotRead: the voice cannot read or do some of the text (a script it has no letters for,
// markup it cannot follow); name says what and why, and the speech goes on without it.
enum class EventType : std::uint8_t { Word, Sentence, Mark, Play, Phoneme, End, CannotRead };

// Why a request failed, so the caller can act on it without reading the text.
enum class ErrorKind : std::uint8_t {
    Failed,       // the request cannot be done; the text says why
    NotSoundFile, // Decode: libsndfile does not read the file (the caller may read it as text)
};

struct Voice {
    std::string id;
    std::string name;
    std::string language;
    std::int32_t sampleRate = 0; // the rate this voice speaks at; 0: the hello's
    std::string gender = {};     // "male", "female", or empty where the voice does not say
    std::int32_t age = 0;        // in years; 0 where the voice does not say
    bool operator==(const Voice&) const = default;
};

// Each message is a struct of its own fields, and Message is one of them. kType is the byte
// that names it on the pipe; the order its fields cross the pipe in is written once, in
// SynthProtocol.cpp, and both the encoder and the parser follow it.

// Requests, from the window's process to the worker.

// Send the hello answer (again).
struct Hello {
    static constexpr MessageType kType = MessageType::Hello;
    bool operator==(const Hello&) const = default;
};

// Speak text with a voice; answered by Audio and Event messages in order, then Done or Error.
struct Speak {
    static constexpr MessageType kType = MessageType::Speak;
    std::uint32_t requestId = 0;
    std::string text = {}; // UTF-8; SSML when ssml is set
    bool ssml = false;
    std::string voiceId = {}; // one of the hello's voices; empty: the engine's default voice
    // The speaking rate in words per minute, as the window maps its rate setting; each engine
    // turns it into its own means (espeak-ng takes it as it is, Flite and Festival stretch).
    std::int32_t wordsPerMinute = 175;
    std::int32_t wordGap10ms = 0; // an extra pause after each word, in units of 10 ms
    bool punctuation = false;     // say the punctuation marks
    bool operator==(const Speak&) const = default;
};

// Decode a sound file into Audio at its own rate and channels, then Done; or Error.
struct Decode {
    static constexpr MessageType kType = MessageType::Decode;
    std::uint32_t requestId = 0;
    std::string path = {};
    bool operator==(const Decode&) const = default;
};

// Stop the request; its Done (or Error) still follows.
struct Cancel {
    static constexpr MessageType kType = MessageType::Cancel;
    std::uint32_t requestId = 0;
    bool operator==(const Cancel&) const = default;
};

// End the worker.
struct Quit {
    static constexpr MessageType kType = MessageType::Quit;
    bool operator==(const Quit&) const = default;
};

// Answers, from the worker.

// The worker's first answer, and its answer to Hello: its engine and voices, or why it cannot
// speak.
struct HelloAnswer {
    static constexpr MessageType kType = MessageType::HelloAnswer;
    std::string engine = {};     // the engine's name ("espeak-ng", "Flite")
    std::int32_t sampleRate = 0; // the rate the engine mostly speaks at
    std::string error = {};      // non-empty: the engine cannot speak, and why
    std::vector<Voice> voices = {};
    bool operator==(const HelloAnswer&) const = default;
};

// A request's audio: interleaved 16-bit samples.
struct Audio {
    static constexpr MessageType kType = MessageType::Audio;
    std::uint32_t requestId = 0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 1;
    std::vector<std::int16_t> pcm = {};
    bool operator==(const Audio&) const = default;
};

// Something that happens at a place in a request's audio and its text.
struct Event {
    static constexpr MessageType kType = MessageType::Event;
    std::uint32_t requestId = 0;
    EventType type = EventType::Word;
    std::int64_t sample = 0;       // frames from the start of the request's audio
    std::int32_t textPosition = 0; // 1-based code point of the request's text; 0: none
    std::int32_t length = 0;       // code points from textPosition, where the engine says
    std::string name = {};         // Mark: its name; Play: the source; Phoneme: its IPA;
                                   // CannotRead: what and why
    bool operator==(const Event&) const = default;
};

// The request is over: every answer of it has been sent.
struct Done {
    static constexpr MessageType kType = MessageType::Done;
    std::uint32_t requestId = 0;
    bool operator==(const Done&) const = default;
};

// The request failed, and ends here as with Done.
struct Error {
    static constexpr MessageType kType = MessageType::Error;
    std::uint32_t requestId = 0;
    std::string text = {}; // a sentence for the user
    ErrorKind kind = ErrorKind::Failed;
    bool operator==(const Error&) const = default;
};

using Message =
    std::variant<Hello, Speak, Decode, Cancel, Quit, HelloAnswer, Audio, Event, Done, Error>;

MessageType typeOf(const Message& message);
// The request the message belongs to; 0 for Hello, Quit and HelloAnswer, which belong to none.
std::uint32_t requestIdOf(const Message& message);

// The frame for one message.
std::string encodeFrame(const Message& message);

struct DecodeResult {
    std::vector<Message> messages; // every complete frame before the first fault
    std::size_t consumed = 0;      // bytes of those frames; the rest waits for more input
    std::string error;             // non-empty: the stream is corrupt and cannot go on
};

// Decodes the complete frames at the start of bytes. An incomplete last frame is left
// unconsumed without error; an oversized length, an unknown type or a field running past
// its frame is an error.
DecodeResult decodeFrames(std::string_view bytes);

// Accumulates a byte stream and hands out whole messages.
// One owner thread.
class FrameReader {
public:
    // Adds bytes and appends the messages now complete to out; false (with error()) once the
    // stream is corrupt.
    bool feed(std::string_view bytes, std::vector<Message>& out);
    bool feed(std::string_view bytes, std::deque<Message>& out);
    const std::string& error() const { return m_error; }

private:
    template <typename Messages> bool feedInto(std::string_view bytes, Messages& out);

    std::string m_buffer; // the start of a frame still incomplete
    std::string m_error;
};

} // namespace talvira::synthproto
