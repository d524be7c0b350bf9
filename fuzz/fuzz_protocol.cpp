// The worker's pipe protocol, both directions. Arbitrary bytes must decode without fault;
// whatever decodes must encode back to a frame that decodes to the same message; the
// streaming FrameReader fed in pieces must agree with decodeFrames on the whole. Then a message
// of every type is built from the input and must survive encode and decode unchanged.

#include "FuzzRequire.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

using namespace talvira::synthproto;

namespace {

using talvira::fuzz::require;

void roundTrip(const Message& m) {
    const std::string frame = encodeFrame(m);
    const DecodeResult again = decodeFrames(frame);
    require(again.error.empty(), "a frame we encoded decodes");
    require(again.consumed == frame.size(), "the whole frame is consumed");
    require(again.messages.size() == 1 && again.messages[0] == m, "round trip keeps the message");
}

constexpr MessageType kTypes[] = {
    MessageType::Hello, MessageType::Speak,       MessageType::Decode, MessageType::Cancel,
    MessageType::Quit,  MessageType::HelloAnswer, MessageType::Audio,  MessageType::Event,
    MessageType::Done,  MessageType::Error,
};

// A message of the given type with only that type's fields set, as encodeFrame carries them.
Message build(MessageType type, FuzzedDataProvider& in) {
    Message m;
    m.type = type;
    switch (type) {
    case MessageType::Hello:
    case MessageType::Quit:
        break;
    case MessageType::Speak:
        m.requestId = in.ConsumeIntegral<std::uint32_t>();
        m.text = in.ConsumeRandomLengthString(256);
        m.ssml = in.ConsumeBool();
        m.voiceId = in.ConsumeRandomLengthString(32);
        m.wordsPerMinute = in.ConsumeIntegral<std::int32_t>();
        m.wordGap10ms = in.ConsumeIntegral<std::int32_t>();
        m.punctuation = in.ConsumeBool();
        break;
    case MessageType::Decode:
        m.requestId = in.ConsumeIntegral<std::uint32_t>();
        m.path = in.ConsumeRandomLengthString(64);
        break;
    case MessageType::Cancel:
    case MessageType::Done:
        m.requestId = in.ConsumeIntegral<std::uint32_t>();
        break;
    case MessageType::HelloAnswer: {
        m.sampleRate = in.ConsumeIntegral<std::int32_t>();
        m.error = in.ConsumeRandomLengthString(64);
        const int voices = in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < voices; ++i)
            m.voices.push_back({in.ConsumeRandomLengthString(16), in.ConsumeRandomLengthString(16),
                                in.ConsumeRandomLengthString(8), in.ConsumeIntegral<std::int32_t>(),
                                in.ConsumeRandomLengthString(8),
                                in.ConsumeIntegral<std::int32_t>()});
        break;
    }
    case MessageType::Audio: {
        m.requestId = in.ConsumeIntegral<std::uint32_t>();
        m.sampleRate = in.ConsumeIntegral<std::int32_t>();
        m.channels = in.ConsumeIntegral<std::int32_t>();
        const int samples = in.ConsumeIntegralInRange(0, 64);
        for (int i = 0; i < samples; ++i)
            m.pcm.push_back(in.ConsumeIntegral<std::int16_t>());
        break;
    }
    case MessageType::Event:
        m.requestId = in.ConsumeIntegral<std::uint32_t>();
        m.eventType = static_cast<EventType>(
            in.ConsumeIntegralInRange<int>(0, static_cast<int>(EventType::End)));
        m.sample = in.ConsumeIntegral<std::int64_t>();
        m.textPosition = in.ConsumeIntegral<std::int32_t>();
        m.length = in.ConsumeIntegral<std::int32_t>();
        m.name = in.ConsumeRandomLengthString(32);
        break;
    case MessageType::Error:
        m.requestId = in.ConsumeIntegral<std::uint32_t>();
        m.error = in.ConsumeRandomLengthString(64);
        break;
    }
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const DecodeResult whole = decodeFrames(bytes);
    require(whole.consumed <= size, "consumed within the input");
    for (const Message& m : whole.messages)
        roundTrip(m);

    // The same bytes in pieces whose sizes come from the bytes themselves.
    FrameReader reader;
    std::vector<Message> streamed;
    bool ok = true;
    std::size_t pos = 0;
    while (pos < size && ok) {
        const std::size_t piece = std::min<std::size_t>(size - pos, 1 + data[pos] % 97);
        ok = reader.feed(bytes.substr(pos, piece), streamed);
        pos += piece;
    }
    require(ok == whole.error.empty(), "reader and decoder agree on corruption");
    require(streamed.size() == whole.messages.size(), "reader and decoder agree on the count");
    for (std::size_t i = 0; i < streamed.size(); ++i)
        require(streamed[i] == whole.messages[i], "reader and decoder agree on the messages");

    FuzzedDataProvider in(data, size);
    const MessageType type = in.PickValueInArray(kTypes);
    roundTrip(build(type, in));
    return 0;
}
