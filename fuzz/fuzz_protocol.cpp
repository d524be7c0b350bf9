// The worker's pipe protocol, both directions. Arbitrary bytes must decode without fault;
// whatever decodes must encode back to a frame that decodes to the same message; the
// streaming FrameReader fed in pieces must agree with decodeFrames on the whole. Then a message
// of every type is built from the input and must survive encode and decode unchanged.

#include "FuzzRequire.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <variant>

using namespace talvira::synthproto;

namespace {

using talvira::fuzz::require;

// Encodes m and decodes that frame by itself. The checks run from coarse to fine: no error, no
// bytes left over, then exactly one message equal to m, so messages[0] is read only once the count
// is known to be one.
void roundTrip(const Message& m) {
    const std::string frame = encodeFrame(m);
    const DecodeResult again = decodeFrames(frame);
    require(again.error.empty(), "a frame we encoded decodes");
    require(again.consumed == frame.size(), "the whole frame is consumed");
    require(again.messages.size() == 1 && again.messages[0] == m, "round trip keeps the message");
}

// Nothing to draw for these two, but build() instantiates a fill for every alternative of Message,
// so each needs an overload, even an empty one.
void fill(Hello&, FuzzedDataProvider&) {}
void fill(Quit&, FuzzedDataProvider&) {}

// When the input runs out the provider still answers: strings come back empty, bools false,
// unsigned numbers 0 and signed ones their lowest value. Short inputs therefore still give a
// complete message, with wordsPerMinute at -2147483648, for example.
void fill(Speak& m, FuzzedDataProvider& in) {
    m.requestId = in.ConsumeIntegral<std::uint32_t>();
    m.text = in.ConsumeRandomLengthString(256);
    m.ssml = in.ConsumeBool();
    m.voiceId = in.ConsumeRandomLengthString(32);
    m.wordsPerMinute = in.ConsumeIntegral<std::int32_t>();
    m.wordGap10ms = in.ConsumeIntegral<std::int32_t>();
    m.punctuation = in.ConsumeBool();
}

void fill(Decode& m, FuzzedDataProvider& in) {
    m.requestId = in.ConsumeIntegral<std::uint32_t>();
    m.path = in.ConsumeRandomLengthString(64);
}

void fill(Cancel& m, FuzzedDataProvider& in) {
    m.requestId = in.ConsumeIntegral<std::uint32_t>();
}

void fill(Done& m, FuzzedDataProvider& in) {
    m.requestId = in.ConsumeIntegral<std::uint32_t>();
}

void fill(HelloAnswer& m, FuzzedDataProvider& in) {
    m.engine = in.ConsumeRandomLengthString(16);
    m.sampleRate = in.ConsumeIntegral<std::int32_t>();
    m.error = in.ConsumeRandomLengthString(64);
    const int voices = in.ConsumeIntegralInRange(0, 4);
    // Zero voices is a valid draw. The braces evaluate their items from left to right, so the
    // fields take their input in a fixed order.
    for (int i = 0; i < voices; ++i)
        m.voices.push_back({in.ConsumeRandomLengthString(16), in.ConsumeRandomLengthString(16),
                            in.ConsumeRandomLengthString(8), in.ConsumeIntegral<std::int32_t>(),
                            in.ConsumeRandomLengthString(8), in.ConsumeIntegral<std::int32_t>()});
}

void fill(Audio& m, FuzzedDataProvider& in) {
    m.requestId = in.ConsumeIntegral<std::uint32_t>();
    m.sampleRate = in.ConsumeIntegral<std::int32_t>();
    m.channels = in.ConsumeIntegral<std::int32_t>();
    // The number of samples is drawn apart from channels, so it need not be a multiple of it; the
    // round trip must keep such a message as well.
    const int samples = in.ConsumeIntegralInRange(0, 64);
    for (int i = 0; i < samples; ++i)
        m.pcm.push_back(in.ConsumeIntegral<std::int16_t>());
}

void fill(Event& m, FuzzedDataProvider& in) {
    m.requestId = in.ConsumeIntegral<std::uint32_t>();
    // The range includes both ends, so CannotRead itself can be drawn. An event type numbered
    // above it would not be, and the bound must move with the enum.
    m.type = static_cast<EventType>(
        in.ConsumeIntegralInRange<int>(0, static_cast<int>(EventType::CannotRead)));
    m.sample = in.ConsumeIntegral<std::int64_t>();
    m.textPosition = in.ConsumeIntegral<std::int32_t>();
    m.length = in.ConsumeIntegral<std::int32_t>();
    m.name = in.ConsumeRandomLengthString(32);
}

void fill(Error& m, FuzzedDataProvider& in) {
    m.requestId = in.ConsumeIntegral<std::uint32_t>();
    m.text = in.ConsumeRandomLengthString(64);
    m.kind = in.ConsumeBool() ? ErrorKind::NotSoundFile : ErrorKind::Failed;
}

// A message of each type in turn, its fields drawn from the input.
template <std::size_t I = 0> Message build(std::size_t type, FuzzedDataProvider& in) {
    if constexpr (I + 1 < std::variant_size_v<Message>) {
        if (type != I)
            return build<I + 1>(type, in);
    }
    std::variant_alternative_t<I, Message> m;
    fill(m, in);
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const DecodeResult whole = decodeFrames(bytes);
    require(whole.consumed <= size, "consumed within the input");
    // Messages decoded ahead of a corrupt frame are checked too, as the loop does not depend on
    // whole.error.
    for (const Message& m : whole.messages)
        roundTrip(m);

    // The same bytes in pieces whose sizes come from the bytes themselves.
    FrameReader reader;
    std::vector<Message> streamed;
    bool ok = true;
    std::size_t pos = 0;
    while (pos < size && ok) {
        // The byte at the start of each piece sets its length, 1 to 97, cut to what is left. A
        // byte of 200 gives 1 + 200 % 97 = 7. The 1 keeps the loop moving on a zero byte.
        const std::size_t piece = std::min<std::size_t>(size - pos, 1 + data[pos] % 97);
        ok = reader.feed(bytes.substr(pos, piece), streamed);
        pos += piece;
    }
    require(ok == whole.error.empty(), "reader and decoder agree on corruption");
    // Must come before the loop below, which indexes whole.messages by the length of streamed.
    require(streamed.size() == whole.messages.size(), "reader and decoder agree on the count");
    for (std::size_t i = 0; i < streamed.size(); ++i)
        require(streamed[i] == whole.messages[i], "reader and decoder agree on the messages");

    // Starts again from the whole input, whatever the decoding above made of it. An empty input
    // still builds a message: the index is then 0, the first alternative.
    FuzzedDataProvider in(data, size);
    roundTrip(
        build(in.ConsumeIntegralInRange<std::size_t>(0, std::variant_size_v<Message> - 1), in));
    return 0;
}
