#include "platform/synth/protocol/SynthProtocol.h"

#include <bit>
#include <concepts>
#include <cstring>
#include <type_traits>
#include <utility>

namespace talvira::synthproto {

namespace {

class Writer {
public:
    void u8(std::uint8_t v) { m_out.push_back(static_cast<char>(v)); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void i64(std::int64_t v) {
        const auto u = static_cast<std::uint64_t>(v);
        u32(static_cast<std::uint32_t>(u));
        u32(static_cast<std::uint32_t>(u >> 32));
    }
    void str(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        m_out.append(s);
    }
    void pcm(const std::vector<std::int16_t>& samples) {
        u32(static_cast<std::uint32_t>(samples.size()));
        // Audio is nearly all of what crosses the pipe: a byte at a time costs the worker a
        // sixth of its synthesis.
        if constexpr (std::endian::native == std::endian::little) {
            if (!samples.empty())
                m_out.append(reinterpret_cast<const char*>(samples.data()),
                             samples.size() * sizeof(std::int16_t));
            return;
        }
        for (std::int16_t s : samples) {
            const auto u = static_cast<std::uint16_t>(s);
            u8(static_cast<std::uint8_t>(u));
            u8(static_cast<std::uint8_t>(u >> 8));
        }
    }
    void flag(bool v) { u8(v ? 1 : 0); }
    // An enumeration's value as one byte; last is its highest value (the reader's bound).
    template <typename Enum> void enumeration(Enum v, Enum /*last*/) {
        u8(static_cast<std::uint8_t>(v));
    }
    // A count, then each voice's fields.
    template <typename Each> void list(const std::vector<Voice>& voices, Each each) {
        u32(static_cast<std::uint32_t>(voices.size()));
        for (const Voice& v : voices)
            each(*this, v);
    }
    std::string& out() { return m_out; }
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }

private:
    std::string m_out;
};

// Reads fields from one frame's payload; every read checks what is left, so a length field
// can never ask for more than the frame holds. A field that does not fit leaves ok() false.
class Reader {
public:
    explicit Reader(std::string_view data) : m_data(data) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_data.size(); }

    // The field list's reads: each fills in its field.
    void u32(std::uint32_t& v) { v = readU32(); }
    void i32(std::int32_t& v) { v = static_cast<std::int32_t>(readU32()); }
    void i64(std::int64_t& v) {
        const std::uint64_t lo = readU32();
        const std::uint64_t hi = readU32();
        v = static_cast<std::int64_t>(lo | (hi << 32));
    }
    void flag(bool& v) {
        const std::uint8_t b = readU8();
        if (b > 1)
            m_ok = false;
        v = b == 1;
    }
    template <typename Enum> void enumeration(Enum& v, Enum last) {
        const std::uint8_t b = readU8();
        if (b > static_cast<std::uint8_t>(last))
            m_ok = false;
        else
            v = static_cast<Enum>(b);
    }
    void str(std::string& s) {
        const std::uint32_t n = readU32();
        if (!need(n))
            return;
        s.assign(m_data.substr(m_pos, n));
        m_pos += n;
    }
    void pcm(std::vector<std::int16_t>& samples) {
        const std::uint32_t n = readU32();
        if (!m_ok || n > (m_data.size() - m_pos) / 2) {
            m_ok = false;
            return;
        }
        samples.resize(n);
        if constexpr (std::endian::native == std::endian::little) {
            if (n > 0)
                std::memcpy(samples.data(), m_data.data() + m_pos, std::size_t(n) * 2);
            m_pos += std::size_t(n) * 2;
            return;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto lo = static_cast<std::uint8_t>(m_data[m_pos++]);
            const auto hi = static_cast<std::uint8_t>(m_data[m_pos++]);
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        }
    }
    // A count, then each voice's fields. Each voice takes at least 24 bytes, and one is added
    // only once its fields are there: the count never makes the reader reserve anything.
    template <typename Each> void list(std::vector<Voice>& voices, Each each) {
        const std::uint32_t count = readU32();
        for (std::uint32_t i = 0; i < count && m_ok; ++i) {
            Voice v;
            each(*this, v);
            if (m_ok)
                voices.push_back(std::move(v));
        }
    }

    std::uint8_t readU8() {
        if (!need(1))
            return 0;
        return static_cast<std::uint8_t>(m_data[m_pos++]);
    }

private:
    std::uint32_t readU32() {
        if (!need(4))
            return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(static_cast<std::uint8_t>(m_data[m_pos++])) << (8 * i);
        return v;
    }
    bool need(std::size_t n) {
        if (!m_ok || n > m_data.size() - m_pos) {
            m_ok = false;
            return false;
        }
        return true;
    }

    std::string_view m_data;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

// Each message's fields in the order they cross the pipe: the one description from which both
// the encoder and the parser follow. Io is a Writer with a const message, or a Reader with a
// message to fill in.
template <typename M, typename T>
concept MessageOf = std::same_as<std::remove_const_t<M>, T>;

template <typename Io, MessageOf<Voice> V> void fields(Io& io, V& v) {
    io.str(v.id);
    io.str(v.name);
    io.str(v.language);
    io.i32(v.sampleRate);
    io.str(v.gender);
    io.i32(v.age);
}

// Hello and Quit carry nothing but their type.
template <typename Io, typename M>
requires MessageOf<M, Hello> || MessageOf<M, Quit>
void fields(Io&, M&) {}

template <typename Io, MessageOf<Speak> M> void fields(Io& io, M& m) {
    io.u32(m.requestId);
    io.str(m.text);
    io.flag(m.ssml);
    io.str(m.voiceId);
    io.i32(m.wordsPerMinute);
    io.i32(m.wordGap10ms);
    io.flag(m.punctuation);
}

template <typename Io, MessageOf<Decode> M> void fields(Io& io, M& m) {
    io.u32(m.requestId);
    io.str(m.path);
}

template <typename Io, typename M>
requires MessageOf<M, Cancel> || MessageOf<M, Done>
void fields(Io& io, M& m) {
    io.u32(m.requestId);
}

template <typename Io, MessageOf<HelloAnswer> M> void fields(Io& io, M& m) {
    io.str(m.engine);
    io.i32(m.sampleRate);
    io.str(m.error);
    io.list(m.voices, [](Io& each, auto& v) { fields(each, v); });
}

template <typename Io, MessageOf<Audio> M> void fields(Io& io, M& m) {
    io.u32(m.requestId);
    io.i32(m.sampleRate);
    io.i32(m.channels);
    io.pcm(m.pcm);
}

template <typename Io, MessageOf<Event> M> void fields(Io& io, M& m) {
    io.u32(m.requestId);
    io.enumeration(m.type, EventType::CannotRead);
    io.i64(m.sample);
    io.i32(m.textPosition);
    io.i32(m.length);
    io.str(m.name);
}

template <typename Io, MessageOf<Error> M> void fields(Io& io, M& m) {
    io.u32(m.requestId);
    io.str(m.text);
    io.enumeration(m.kind, ErrorKind::NotSoundFile);
}

// Every message type has a type byte of its own.
template <std::size_t... I> constexpr bool typesDiffer(std::index_sequence<I...>) {
    constexpr MessageType types[] = {std::variant_alternative_t<I, Message>::kType...};
    for (std::size_t a = 0; a < sizeof...(I); ++a)
        for (std::size_t b = a + 1; b < sizeof...(I); ++b)
            if (types[a] == types[b])
                return false;
    return true;
}
static_assert(typesDiffer(std::make_index_sequence<std::variant_size_v<Message>>()));

// Makes m the message of the given type byte and reads its fields; false for a byte that names
// no message.
template <std::size_t I = 0> bool readMessage(std::uint8_t type, Reader& r, Message& m) {
    if constexpr (I == std::variant_size_v<Message>) {
        return false;
    } else {
        using T = std::variant_alternative_t<I, Message>;
        if (type != static_cast<std::uint8_t>(T::kType))
            return readMessage<I + 1>(type, r, m);
        fields(r, m.emplace<T>());
        return true;
    }
}

// Parses one payload; false when it does not hold exactly one well-formed message.
bool parsePayload(std::string_view payload, Message& m) {
    Reader r(payload);
    const std::uint8_t type = r.readU8();
    if (!r.ok() || !readMessage(type, r, m))
        return false;
    return r.ok() && r.atEnd();
}

// About the bytes a message's frame takes, so that it is written without growing.
template <typename M> std::size_t frameSizeHint(const M& m) {
    std::size_t bytes = 64;
    if constexpr (requires { m.pcm; })
        bytes += m.pcm.size() * sizeof(std::int16_t);
    if constexpr (requires { m.text; })
        bytes += m.text.size();
    if constexpr (requires { m.name; })
        bytes += m.name.size();
    return bytes;
}

} // namespace

MessageType typeOf(const Message& message) {
    return std::visit([](const auto& m) { return m.kType; }, message);
}

std::uint32_t requestIdOf(const Message& message) {
    return std::visit(
        [](const auto& m) -> std::uint32_t {
            if constexpr (requires { m.requestId; })
                return m.requestId;
            else
                return 0;
        },
        message);
}

std::string encodeFrame(const Message& message) {
    return std::visit(
        [](const auto& m) {
            Writer w;
            w.reserve(frameSizeHint(m));
            w.u32(0); // length, patched below
            w.u8(static_cast<std::uint8_t>(m.kType));
            fields(w, m);
            std::string& out = w.out();
            const auto len = static_cast<std::uint32_t>(out.size() - 4);
            for (int i = 0; i < 4; ++i)
                out[static_cast<std::size_t>(i)] =
                    static_cast<char>(static_cast<std::uint8_t>(len >> (8 * i)));
            return std::move(out);
        },
        message);
}

namespace {

// Decodes the complete frames at the start of bytes into out, each parsed where it will stay
// (a save hands hundreds of thousands of them through here). Returns the bytes consumed.
template <typename Messages>
std::size_t decodeInto(std::string_view bytes, Messages& out, std::string& error) {
    std::size_t pos = 0;
    while (bytes.size() - pos >= 4) {
        std::uint32_t len = 0;
        for (int i = 0; i < 4; ++i)
            len |=
                std::uint32_t(static_cast<std::uint8_t>(bytes[pos + static_cast<std::size_t>(i)]))
                << (8 * i);
        // A zero length would leave no type byte to read. A length above the limit is refused at
        // once, before waiting for bytes to fill it.
        if (len == 0 || len > kMaxFrameBytes) {
            error = "frame length " + std::to_string(len) + " is out of range";
            break;
        }
        if (bytes.size() - pos - 4 < len)
            break; // incomplete: wait for the rest
        // The message is built in its place in out and taken back if parsing fails, so out gains
        // only whole messages. pos then stays at the start of the bad frame.
        if (!parsePayload(bytes.substr(pos + 4, len), out.emplace_back())) {
            out.pop_back();
            error = "malformed frame of type " +
                    std::to_string(static_cast<std::uint8_t>(bytes[pos + 4]));
            break;
        }
        pos += 4 + len;
    }
    return pos;
}

} // namespace

// Keeps nothing between calls: the caller must hand in the bytes from consumed onwards again, with
// more after them.
DecodeResult decodeFrames(std::string_view bytes) {
    DecodeResult result;
    result.consumed = decodeInto(bytes, result.messages, result.error);
    return result;
}

template <typename Messages> bool FrameReader::feedInto(std::string_view bytes, Messages& out) {
    // An error sticks: later bytes are ignored. Messages decoded ahead of the fault are already in
    // out when false is returned.
    if (!m_error.empty())
        return false;
    std::size_t consumed = 0;
    if (m_buffer.empty()) {
        // Frames that arrived whole are decoded where they lie; only a partial one is kept.
        consumed = decodeInto(bytes, out, m_error);
        if (m_error.empty())
            m_buffer.assign(bytes.substr(consumed));
    } else {
        // A 9-byte frame arriving as 3 and then 6 bytes leaves 3 in m_buffer after the first call;
        // the second completes it here, and the 9 bytes are erased.
        m_buffer.append(bytes);
        consumed = decodeInto(std::string_view(m_buffer), out, m_error);
        m_buffer.erase(0, consumed);
    }
    if (!m_error.empty()) {
        m_buffer.clear();
        return false;
    }
    return true;
}

// The template's body is in this source file, so these overloads are what callers elsewhere can
// use; another container needs an overload of its own.
bool FrameReader::feed(std::string_view bytes, std::vector<Message>& out) {
    return feedInto(bytes, out);
}

bool FrameReader::feed(std::string_view bytes, std::deque<Message>& out) {
    return feedInto(bytes, out);
}

} // namespace talvira::synthproto
