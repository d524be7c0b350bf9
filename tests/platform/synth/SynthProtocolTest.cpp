#include "platform/synth/protocol/SynthProtocol.h"

#include <gtest/gtest.h>

#include <random>

using namespace talvira::synthproto;

namespace {

std::vector<Message> everyKind() {
    std::vector<Message> all;
    Message m;
    m.type = MessageType::Hello;
    all.push_back(m);
    m = {};
    m.type = MessageType::Speak;
    m.requestId = 0xFFFFFFFFu;
    m.text = std::string("Hello \xD0\xBC\xD0\xB8\xD1\x80 <&>\0x", 17);
    m.ssml = true;
    m.voiceId = "trk/uz";
    m.wordsPerMinute = 450;
    m.wordGap10ms = -3;
    m.punctuation = true;
    all.push_back(m);
    m = {};
    m.type = MessageType::Decode;
    m.requestId = 2;
    m.path = "/tmp/a b.wav";
    all.push_back(m);
    m = {};
    m.type = MessageType::Cancel;
    m.requestId = 3;
    all.push_back(m);
    m = {};
    m.type = MessageType::Quit;
    all.push_back(m);
    m = {};
    m.type = MessageType::HelloAnswer;
    m.engine = "espeak-ng";
    m.sampleRate = 22050;
    m.voices = {{"gmw/en", "English (Great Britain)", "en-gb"},
                {"trk/uz", "Uzbek", "uz", 16000, "female", 30}};
    all.push_back(m);
    m = {};
    m.type = MessageType::HelloAnswer;
    m.error = "The speech engine cannot start";
    all.push_back(m);
    m = {};
    m.type = MessageType::Audio;
    m.requestId = 4;
    m.sampleRate = 44100;
    m.channels = 2;
    m.pcm = {0, 1, -1, 32767, -32768, 1234};
    all.push_back(m);
    m = {};
    m.type = MessageType::Event;
    m.requestId = 5;
    m.eventType = EventType::Phoneme;
    m.sample = (std::int64_t{1} << 40) + 7;
    m.textPosition = 12;
    m.length = -1;
    m.name = "\xC9\x99";
    all.push_back(m);
    m = {};
    m.type = MessageType::Done;
    m.requestId = 6;
    all.push_back(m);
    m = {};
    m.type = MessageType::Error;
    m.requestId = 7;
    m.error = "not a sound file: File contains data in an unknown format.";
    m.errorKind = ErrorKind::NotSoundFile;
    all.push_back(m);
    return all;
}

} // namespace

TEST(SynthProtocol, EveryMessageSurvivesARoundTripEvenWhenTheStreamArrivesByteByByte) {
    const std::vector<Message> all = everyKind();
    std::string stream;
    for (const Message& m : all)
        stream += encodeFrame(m);

    const DecodeResult whole = decodeFrames(stream);
    EXPECT_TRUE(whole.error.empty()) << whole.error;
    EXPECT_EQ(whole.consumed, stream.size());
    EXPECT_EQ(whole.messages, all);

    FrameReader reader;
    std::vector<Message> got;
    for (char c : stream)
        ASSERT_TRUE(reader.feed(std::string_view(&c, 1), got));
    EXPECT_EQ(got, all);
}

TEST(SynthProtocol, AnIncompleteFrameWaitsWithoutError) {
    const std::string frame = encodeFrame(everyKind()[1]);
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        const DecodeResult r = decodeFrames(std::string_view(frame).substr(0, cut));
        EXPECT_TRUE(r.error.empty()) << cut;
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(r.consumed, 0u);
    }
}

TEST(SynthProtocol, CorruptFramesAreErrorsAfterTheGoodOnes) {
    const std::string good = encodeFrame(everyKind()[3]);
    const auto frame = [](std::string payload) {
        const auto n = static_cast<std::uint32_t>(payload.size());
        std::string out{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF),
                        char(n >> 24)};
        return out + payload;
    };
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
        EXPECT_FALSE(reader.feed(good + c.bytes, got));
        EXPECT_FALSE(reader.feed(good, got)); // a corrupt stream stays corrupt
        EXPECT_EQ(got.size(), 1u);
    }
}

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
            bytes.resize(rng() % 64);
            for (char& c : bytes)
                c = static_cast<char>(rng());
        } else {
            bytes = valid;
            for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k)
                bytes[rng() % bytes.size()] = static_cast<char>(rng());
            bytes.resize(rng() % (bytes.size() + 1));
        }
        const DecodeResult r = decodeFrames(bytes);
        ASSERT_LE(r.consumed, bytes.size());
        std::size_t held = 0;
        for (const Message& m : r.messages)
            held += m.text.size() + m.pcm.size() * 2 + m.voices.size() * 12 + m.name.size() +
                    m.error.size();
        ASSERT_LE(held, bytes.size());
    }
}
