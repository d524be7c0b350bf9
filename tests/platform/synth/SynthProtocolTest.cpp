/*
 * Checks the framing between the application and its speech workers: encodeFrame() against
 * decodeFrames(), which takes a buffer at once, and against FrameReader, which keeps unfinished
 * bytes between calls. everyKind() supplies the messages that the tests encode, cut short, corrupt
 * or damage at random. A frame is a little-endian 32-bit length, then a type byte and the fields;
 * the length counts the type byte but not itself.
 */
#include "platform/synth/protocol/SynthProtocol.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <variant>

using namespace talvira::synthproto;

namespace {

// The order matters: the byte table below is matched by index, and other tests pick Speak as [1]
// and Cancel as [3]. The values sit at the edges of their fields: an id with all bits set,
// negative numbers, both ends of the 16-bit sample range and a sample offset beyond 32 bits. The
// explicit length of 17 keeps the zero byte as the last one of the Speak text.
std::vector<Message> everyKind() {
    return {
        Hello{},
        Speak{.requestId = 0xFFFFFFFFu,
              .text = std::string("Hello \xD0\xBC\xD0\xB8\xD1\x80 <&>\0x", 17),
              .ssml = true,
              .voiceId = "trk/uz",
              .wordsPerMinute = 450,
              .wordGap10ms = -3,
              .punctuation = true},
        Decode{.requestId = 2, .path = "/tmp/a b.wav"},
        Cancel{.requestId = 3},
        Quit{},
        HelloAnswer{.engine = "espeak-ng",
                    .sampleRate = 22050,
                    .voices = {{"gmw/en", "English (Great Britain)", "en-gb"},
                               {"trk/uz", "Uzbek", "uz", 16000, "female", 30}}},
        HelloAnswer{.error = "The speech engine cannot start"},
        Audio{.requestId = 4,
              .sampleRate = 44100,
              .channels = 2,
              .pcm = {0, 1, -1, 32767, -32768, 1234}},
        Event{.requestId = 5,
              .type = EventType::Phoneme,
              .sample = (std::int64_t{1} << 40) + 7,
              .textPosition = 12,
              .length = -1,
              .name = "\xC9\x99"},
        Done{.requestId = 6},
        Error{.requestId = 7,
              .text = "not a sound file: File contains data in an unknown format.",
              .kind = ErrorKind::NotSoundFile},
    };
}

} // namespace

TEST(SynthProtocol, EveryMessageSurvivesARoundTripEvenWhenTheStreamArrivesByteByByte) {
    const std::vector<Message> all = everyKind();
    std::string stream;
    for (const Message& m : all)
        stream += encodeFrame(m);

    // The whole stream at once: every byte must be used up, with nothing left over as an
    // unfinished frame.
    const DecodeResult whole = decodeFrames(stream);
    EXPECT_TRUE(whole.error.empty()) << whole.error;
    EXPECT_EQ(whole.consumed, stream.size());
    EXPECT_EQ(whole.messages, all);

    // One byte for each call splits the frames at every possible place, inside the length as well.
    // feed() must return true for each, since a frame still arriving is no error.
    FrameReader reader;
    std::vector<Message> got;
    for (char c : stream)
        ASSERT_TRUE(reader.feed(std::string_view(&c, 1), got));
    EXPECT_EQ(got, all);
}

// In the Cancel frame, \"05000000\" is the length, \"04\" the type and \"03000000\" the request
// id, so 5 counts the type byte and the four bytes of the id. Strings carry a 32-bit length of
// their own: the Speak text starts with \"11000000\" for its 17 bytes.
TEST(SynthProtocol, EachMessageKeepsTheLayoutOnThePipeThatEveryWorkerReads) {
    // The encoder and the parser follow one field list, so a round trip cannot see a field moved
    // or dropped; a worker built before the change would. The frames of everyKind(), byte for
    // byte.
    const char* const frames[] = {
        "0100000001",
        "2e00000002ffffffff1100000048656c6c6f20d0bcd0b8d180203c263e00010600000074726b2f757ac20100"
        "00fdffffff01",
        "1500000003020000000c0000002f746d702f6120622e776176",
        "050000000403000000",
        "0100000005",
        "7f000000400900000065737065616b2d6e6722560000000000000200000006000000676d772f656e17000000"
        "456e676c69736820284772656174204272697461696e2905000000656e2d6762000000000000000000000000"
        "0600000074726b2f757a05000000557a62656b02000000757a803e00000600000066656d616c651e000000",
        "2f0000004000000000000000001e0000005468652073706565636820656e67696e652063616e6e6f74207374"
        "61727400000000",
        "1d000000410400000044ac0000020000000600000000000100ffffff7f0080d204",
        "1c00000042050000000407000000000100000c000000ffffffff02000000c999",
        "050000004306000000",
        "4400000044070000003a0000006e6f74206120736f756e642066696c653a2046696c6520636f6e7461696e73"
        "206461746120696e20616e20756e6b6e6f776e20666f726d61742e01",
    };
    const std::vector<Message> all = everyKind();
    // Fatal, because the loop indexes both lists. A new message in everyKind() needs its frame at
    // the same place in the table.
    ASSERT_EQ(all.size(), std::size(frames));
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string hex;
        // Taken as unsigned so that the shift gives 0 to 15. A signed 0xFF would stay -1 when
        // shifted and index before the digits.
        for (const unsigned char c : encodeFrame(all[i])) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        EXPECT_EQ(hex, frames[i]) << "message " << i;
    }
}

// The Speak frame is 50 bytes long, so the cuts run from 0 to 49, and those below 4 split the
// length itself. Nothing may count as consumed, since the caller has to offer the same bytes again
// once more have come.
TEST(SynthProtocol, AnIncompleteFrameWaitsWithoutError) {
    const std::string frame = encodeFrame(everyKind()[1]);
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        const DecodeResult r = decodeFrames(std::string_view(frame).substr(0, cut));
        EXPECT_TRUE(r.error.empty()) << cut;
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(r.consumed, 0u);
    }
}

// Each bad frame stands between two good ones. The first must still be delivered, and consumed
// stops right behind it, at 9 bytes; the one after the damage must not be decoded.
TEST(SynthProtocol, CorruptFramesAreErrorsAfterTheGoodOnes) {
    const std::string good = encodeFrame(everyKind()[3]);
    // Puts a correct length before the payload, so that the error has to come from the contents.
    const auto frame = [](std::string payload) {
        const auto n = static_cast<std::uint32_t>(payload.size());
        std::string out{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF),
                        char(n >> 24)};
        return out + payload;
    };
    // The first three cases are bare lengths without a matching payload: they must be refused at
    // once, not waited for as unfinished frames. \"\\x01\\x00\\x00\\x01\" reads as 16777217. The
    // strings with zero bytes inside need their explicit lengths, or they would end at the first
    // zero.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"zero length", std::string(4, '\0')},
        {"length past the limit", std::string("\x01\x00\x00\x01", 4) + "x"},
        {"length of 4 GiB", std::string("\xFF\xFF\xFF\xFF", 4)},
        {"unknown type", frame("\x09")},
        {"string longer than its frame",
         frame(std::string("\x44\x01\x00\x00\x00\xFF\xFF\xFF\x7F", 9))},
        {"pcm count past the frame",
         frame(std::string("\x41\x01\0\0\0\x22\x56\0\0\x01\0\0\0\xFF\xFF\xFF\xFF", 17))},
        {"bytes left over in the frame", frame(std::string("\x43\x01\x00\x00\x00\x00", 6))},
        {"flag neither 0 nor 1", frame(std::string("\x02\x01\0\0\0\0\0\0\0\x07", 10))},
        {"unknown event type", frame(std::string("\x42\x01\0\0\0\x09", 6) + std::string(20, '\0'))},
        {"voice count without voices",
         frame(std::string("\x40\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF", 13))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodeResult r = decodeFrames(good + c.bytes + good);
        EXPECT_FALSE(r.error.empty());
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.consumed, good.size());

        FrameReader reader;
        std::vector<Message> got;
        // feed() reports the error and still hands over the good message in front of it, so got
        // holds one message after both calls.
        EXPECT_FALSE(reader.feed(good + c.bytes, got));
        EXPECT_FALSE(reader.feed(good, got)); // a corrupt stream stays corrupt
        EXPECT_EQ(got.size(), 1u);
    }
}

// The generator has a fixed seed, so each run goes through the same inputs and a failing round can
// be repeated.
TEST(SynthProtocol, GarbageNeverDecodesIntoMoreThanItHolds) {
    // Random bytes and random damage to valid streams: the decoder must stay within its input
    // (sanitizers watch the memory), and nothing decoded can be larger than the bytes given.
    std::mt19937 rng(20240611);
    std::string valid;
    for (const Message& m : everyKind())
        valid += encodeFrame(m);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        if (round % 2 == 0) {
            // Between 0 and 63 bytes of pure noise, the empty input included.
            bytes.resize(rng() % 64);
            for (char& c : bytes)
                c = static_cast<char>(rng());
        } else {
            bytes = valid;
            // The limit is drawn anew on each pass. The first pass runs whatever is drawn and a
            // fifth cannot, so one to four bytes are overwritten.
            for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k)
                bytes[rng() % bytes.size()] = static_cast<char>(rng());
            // Cuts the stream anywhere from empty to its full length, so damage and an unfinished
            // last frame can come together.
            bytes.resize(rng() % (bytes.size() + 1));
        }
        const DecodeResult r = decodeFrames(bytes);
        ASSERT_LE(r.consumed, bytes.size());
        // A lower bound on the bytes that the decoded messages must have taken up. Fields such as
        // ids and voice names are not counted, which keeps the comparison below valid for each
        // kind of message.
        std::size_t held = 0;
        for (const Message& message : r.messages)
            std::visit(
                [&](const auto& m) {
                    // The fields are looked up at compile time, so one visitor serves all the
                    // message types and each adds just the fields it has.
                    if constexpr (requires { m.text; })
                        held += m.text.size();
                    if constexpr (requires { m.pcm; })
                        held += m.pcm.size() * 2;
                    if constexpr (requires { m.voices; })
                        held += m.voices.size() * 12 + m.error.size();
                    if constexpr (requires { m.name; })
                        held += m.name.size();
                },
                message);
        ASSERT_LE(held, bytes.size());
    }
}
