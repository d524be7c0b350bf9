/*
 * Turns messages into length-prefixed frames and a byte stream back into messages. encodeFrame
 * writes a message's fields with Writer, and parsePayload reads them with Reader in the same
 * order; nothing in a frame names its fields, so the two switches must change together. decodeInto
 * walks the frames in a buffer for both the one-shot decodeFrames and FrameReader, which keeps a
 * partial frame between calls. A fault ends decoding for good, as the start of the next frame can
 * no longer be relied on.
 */
#include "platform/synth/protocol/SynthProtocol.h"

#include <bit>
#include <cstring>

namespace talvira::synthproto {

namespace {

// Builds a frame in one string. Integers go out lowest byte first whatever the host's order, so
// 0x01020304 is written as 04 03 02 01. Strings and samples follow a 32-bit count.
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
        // The count is in samples, not bytes; Reader::pcm doubles it.
        u32(static_cast<std::uint32_t>(samples.size()));
        // Audio is nearly all of what crosses the pipe: a byte at a time costs the worker a
        // sixth of its synthesis.
        if constexpr (std::endian::native == std::endian::little) {
            // data() of an empty vector may be null, so it is not handed to append.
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
    std::string& out() { return m_out; }
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }

private:
    std::string m_out;
};

// Reads fields from one frame's payload; every read checks what is left, so a length field
// can never ask for more than the frame holds.
class Reader {
public:
    explicit Reader(std::string_view data) : m_data(data) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_data.size(); }

    // Like the other reads, gives 0 once a read has failed, so a caller may read a whole message
    // and check ok() at the end.
    std::uint8_t u8() {
        if (!need(1))
            return 0;
        return static_cast<std::uint8_t>(m_data[m_pos++]);
    }
    std::uint32_t u32() {
        if (!need(4))
            return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(static_cast<std::uint8_t>(m_data[m_pos++])) << (8 * i);
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() {
        // Two statements, because the order of two reads within one expression is not fixed and
        // the low half comes first in the frame.
        const std::uint64_t lo = u32();
        const std::uint64_t hi = u32();
        return static_cast<std::int64_t>(lo | (hi << 32));
    }
    bool flag() {
        const std::uint8_t v = u8();
        // A byte other than 0 or 1 fails the whole frame, which also catches fields read out of
        // step.
        if (v > 1)
            m_ok = false;
        return v == 1;
    }
    std::string str() {
        const std::uint32_t n = u32();
        // If the count itself could not be read, n is 0 but need() still refuses, as the failure
        // sticks.
        if (!need(n))
            return {};
        std::string s(m_data.substr(m_pos, n));
        m_pos += n;
        return s;
    }
    std::vector<std::int16_t> pcm() {
        const std::uint32_t n = u32();
        // Checked before the vector is made, so a false count allocates nothing. Halving what is
        // left instead of doubling n avoids overflow: with 10 bytes left, up to 5 samples pass.
        if (!m_ok || n > (m_data.size() - m_pos) / 2) {
            m_ok = false;
            return {};
        }
        std::vector<std::int16_t> samples(n);
        if constexpr (std::endian::native == std::endian::little) {
            // The samples may lie at an odd address within the frame; memcpy does not mind, where
            // reading through a cast pointer would.
            if (n > 0)
                std::memcpy(samples.data(), m_data.data() + m_pos, std::size_t(n) * 2);
            m_pos += std::size_t(n) * 2;
            return samples;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto lo = static_cast<std::uint8_t>(m_data[m_pos++]);
            const auto hi = static_cast<std::uint8_t>(m_data[m_pos++]);
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        }
        return samples;
    }

private:
    // Once false, m_ok stays false and m_pos stops moving. As m_pos never passes the size, the
    // subtraction cannot wrap, while adding n to m_pos might.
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

// Must match the values of MessageType: a new type outside these ranges is refused before the
// switch in parsePayload sees it.
bool isKnown(std::uint8_t type) {
    return (type >= 1 && type <= 5) || (type >= 64 && type <= 68);
}

// Parses one payload; false when it does not hold exactly one well-formed message.
bool parsePayload(std::string_view payload, Message& m) {
    // On failure m may be partly filled; decodeInto removes it.
    Reader r(payload);
    const std::uint8_t type = r.u8();
    if (!r.ok() || !isKnown(type))
        return false;
    m.type = static_cast<MessageType>(type);
    switch (m.type) {
    case MessageType::Hello:
    case MessageType::Quit:
        break;
    case MessageType::Speak:
        m.requestId = r.u32();
        m.text = r.str();
        m.ssml = r.flag();
        m.voiceId = r.str();
        m.wordsPerMinute = r.i32();
        m.wordGap10ms = r.i32();
        m.punctuation = r.flag();
        break;
    case MessageType::Decode:
        m.requestId = r.u32();
        m.path = r.str();
        break;
    case MessageType::Cancel:
    case MessageType::Done:
        m.requestId = r.u32();
        break;
    case MessageType::HelloAnswer: {
        m.engine = r.str();
        m.sampleRate = r.i32();
        m.error = r.str();
        // The count alone reserves nothing. With a count of a million and 40 bytes left, the third
        // voice fails at the latest, and r.ok() ends the loop.
        const std::uint32_t count = r.u32();
        // Each voice takes at least 16 bytes: a bound before anything is reserved.
        for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
            Voice v;
            v.id = r.str();
            v.name = r.str();
            v.language = r.str();
            v.sampleRate = r.i32();
            // A voice cut short is not added.
            if (r.ok())
                m.voices.push_back(std::move(v));
        }
        break;
    }
    case MessageType::Audio:
        m.requestId = r.u32();
        m.sampleRate = r.i32();
        m.channels = r.i32();
        m.pcm = r.pcm();
        break;
    case MessageType::Event: {
        m.requestId = r.u32();
        const std::uint8_t et = r.u8();
        // The bound rests on End being the last EventType; a value added after it would be
        // refused. ErrorKind has the same tie to NotSoundFile below.
        if (et > static_cast<std::uint8_t>(EventType::End))
            return false;
        m.eventType = static_cast<EventType>(et);
        m.sample = r.i64();
        m.textPosition = r.i32();
        m.length = r.i32();
        m.name = r.str();
        break;
    }
    case MessageType::Error: {
        m.requestId = r.u32();
        m.error = r.str();
        const std::uint8_t kind = r.u8();
        if (kind > static_cast<std::uint8_t>(ErrorKind::NotSoundFile))
            return false;
        m.errorKind = static_cast<ErrorKind>(kind);
        break;
    }
    }
    // Bytes left over are as much a fault as missing ones: a Hello with one extra byte is refused.
    return r.ok() && r.atEnd();
}

} // namespace

std::string encodeFrame(const Message& m) {
    Writer w;
    // Only a guess that spares regrowth for the large fields; other strings may still make the
    // buffer grow.
    w.reserve(64 + m.pcm.size() * sizeof(std::int16_t) + m.text.size() + m.name.size());
    w.u32(0); // length, patched below
    w.u8(static_cast<std::uint8_t>(m.type));
    switch (m.type) {
    case MessageType::Hello:
    case MessageType::Quit:
        break;
    case MessageType::Speak:
        w.u32(m.requestId);
        w.str(m.text);
        w.u8(m.ssml ? 1 : 0);
        w.str(m.voiceId);
        w.i32(m.wordsPerMinute);
        w.i32(m.wordGap10ms);
        w.u8(m.punctuation ? 1 : 0);
        break;
    case MessageType::Decode:
        w.u32(m.requestId);
        w.str(m.path);
        break;
    case MessageType::Cancel:
    case MessageType::Done:
        w.u32(m.requestId);
        break;
    case MessageType::HelloAnswer:
        w.str(m.engine);
        w.i32(m.sampleRate);
        w.str(m.error);
        w.u32(static_cast<std::uint32_t>(m.voices.size()));
        for (const Voice& v : m.voices) {
            w.str(v.id);
            w.str(v.name);
            w.str(v.language);
            w.i32(v.sampleRate);
        }
        break;
    case MessageType::Audio:
        w.u32(m.requestId);
        w.i32(m.sampleRate);
        w.i32(m.channels);
        w.pcm(m.pcm);
        break;
    case MessageType::Event:
        w.u32(m.requestId);
        w.u8(static_cast<std::uint8_t>(m.eventType));
        w.i64(m.sample);
        w.i32(m.textPosition);
        w.i32(m.length);
        w.str(m.name);
        break;
    case MessageType::Error:
        w.u32(m.requestId);
        w.str(m.error);
        w.u8(static_cast<std::uint8_t>(m.errorKind));
        break;
    }
    std::string& out = w.out();
    // The length leaves out its own four bytes. A Cancel for request 7 has a payload of 5 bytes,
    // and the frame is 05 00 00 00 04 07 00 00 00.
    const auto len = static_cast<std::uint32_t>(out.size() - 4);
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] =
            static_cast<char>(static_cast<std::uint8_t>(len >> (8 * i)));
    // out is a reference to the writer's member, so a plain return would copy the frame.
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
