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

// One message of either direction; only the fields of its type are used.
struct Message {
    MessageType type = MessageType::Hello;
    std::uint32_t requestId = 0;

    // Speak
    std::string text;
    bool ssml = false;
    std::string voiceId;
    std::int32_t wordsPerMinute = 175;
    std::int32_t wordGap10ms = 0;
    bool punctuation = false;

    // Decode
    std::string path;

    // HelloAnswer (error empty on success), Audio
    std::string engine; // HelloAnswer: the engine's name ("espeak-ng", "Flite")
    std::int32_t sampleRate = 0;
    std::vector<Voice> voices;
    std::int32_t channels = 1;
    std::vector<std::int16_t> pcm;

    // Event
    EventType eventType = EventType::Word;
    std::int64_t sample = 0;
    std::int32_t textPosition = 0;
    std::int32_t length = 0;
    std::string name;

    // HelloAnswer, Error
    std::string error;
    ErrorKind errorKind = ErrorKind::Failed; // Error

    bool operator==(const Message&) const = default;
};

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
