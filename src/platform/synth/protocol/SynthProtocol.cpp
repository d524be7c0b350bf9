#include "platform/synth/protocol/SynthProtocol.h"

#include <bit>
#include <cstring>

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
// the encoder and the parser follow. Io is a Writer with a const Message, or a Reader with a
// Message to fill in.
template <typename Io, typename V> void voiceFields(Io& io, V& v) {
    io.str(v.id);
    io.str(v.name);
    io.str(v.language);
    io.i32(v.sampleRate);
    io.str(v.gender);
    io.i32(v.age);
}

template <typename Io, typename M> void messageFields(Io& io, M& m) {
    switch (m.type) {
    case MessageType::Hello:
    case MessageType::Quit:
        break;
    case MessageType::Speak:
        io.u32(m.requestId);
        io.str(m.text);
        io.flag(m.ssml);
        io.str(m.voiceId);
        io.i32(m.wordsPerMinute);
        io.i32(m.wordGap10ms);
        io.flag(m.punctuation);
        break;
    case MessageType::Decode:
        io.u32(m.requestId);
        io.str(m.path);
        break;
    case MessageType::Cancel:
    case MessageType::Done:
        io.u32(m.requestId);
        break;
    case MessageType::HelloAnswer:
        io.str(m.engine);
        io.i32(m.sampleRate);
        io.str(m.error);
        io.list(m.voices, [](Io& each, auto& v) { voiceFields(each, v); });
        break;
    case MessageType::Audio:
        io.u32(m.requestId);
        io.i32(m.sampleRate);
        io.i32(m.channels);
        io.pcm(m.pcm);
        break;
    case MessageType::Event:
        io.u32(m.requestId);
        io.enumeration(m.eventType, EventType::CannotRead);
        io.i64(m.sample);
        io.i32(m.textPosition);
        io.i32(m.length);
        io.str(m.name);
        break;
    case MessageType::Error:
        io.u32(m.requestId);
        io.str(m.error);
        io.enumeration(m.errorKind, ErrorKind::NotSoundFile);
        break;
    }
}

bool isKnown(std::uint8_t type) {
    return (type >= 1 && type <= 5) || (type >= 64 && type <= 68);
}

// Parses one payload; false when it does not hold exactly one well-formed message.
bool parsePayload(std::string_view payload, Message& m) {
    Reader r(payload);
    const std::uint8_t type = r.readU8();
    if (!r.ok() || !isKnown(type))
        return false;
    m.type = static_cast<MessageType>(type);
    messageFields(r, m);
    return r.ok() && r.atEnd();
}

} // namespace

std::string encodeFrame(const Message& m) {
    Writer w;
    w.reserve(64 + m.pcm.size() * sizeof(std::int16_t) + m.text.size() + m.name.size());
    w.u32(0); // length, patched below
    w.u8(static_cast<std::uint8_t>(m.type));
    messageFields(w, m);
    std::string& out = w.out();
    const auto len = static_cast<std::uint32_t>(out.size() - 4);
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] =
            static_cast<char>(static_cast<std::uint8_t>(len >> (8 * i)));
    return std::move(out);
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
        if (len == 0 || len > kMaxFrameBytes) {
            error = "frame length " + std::to_string(len) + " is out of range";
            break;
        }
        if (bytes.size() - pos - 4 < len)
            break; // incomplete: wait for the rest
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

DecodeResult decodeFrames(std::string_view bytes) {
    DecodeResult result;
    result.consumed = decodeInto(bytes, result.messages, result.error);
    return result;
}

template <typename Messages> bool FrameReader::feedInto(std::string_view bytes, Messages& out) {
    if (!m_error.empty())
        return false;
    std::size_t consumed = 0;
    if (m_buffer.empty()) {
        // Frames that arrived whole are decoded where they lie; only a partial one is kept.
        consumed = decodeInto(bytes, out, m_error);
        if (m_error.empty())
            m_buffer.assign(bytes.substr(consumed));
    } else {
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

bool FrameReader::feed(std::string_view bytes, std::vector<Message>& out) {
    return feedInto(bytes, out);
}

bool FrameReader::feed(std::string_view bytes, std::deque<Message>& out) {
    return feedInto(bytes, out);
}

} // namespace talvira::synthproto
