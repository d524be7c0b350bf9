/*
 * Encodes 16-bit samples to FLAC chunk by chunk and makes one stream of the results. header()
 * comes first, with a STREAMINFO that does not yet know the totals. encode() starts a libFLAC
 * encoder for its chunk and changes nothing in the object, while gatherFrame() collects the frames
 * and renumbers them. join() must get the chunks in file order, because it feeds one running MD5
 * and passes the bytes on. finish() comes after the last join and returns the completed STREAMINFO
 * as a patch.
 */
#include "platform/speech/output/FlacChunks.h"

#include "platform/speech/base/SpeechError.h"

#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>
#include <QCryptographicHash>
#include <algorithm>
#include <array>

namespace talvira {
namespace {

// What libFLAC's level 5 takes for speech; every frame but the last this long.
constexpr std::uint32_t kBlockFrames = 4096;
constexpr std::uint32_t kCompressionLevel = 5;
// The sum of what streamInfo() puts out: 2 + 2 + 3 + 3 + 8 + 16 bytes.
constexpr std::size_t kStreamInfoBytes = 34;

// Entry i is the CRC of the single byte i, highest bit first. For 1, seven shifts give 0x80 and
// the eighth carries out, which leaves 0x07.
constexpr std::array<std::uint8_t, 256> crc8Table() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint8_t c = std::uint8_t(i);
        for (int b = 0; b < 8; ++b)
            c = std::uint8_t((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
        table[std::size_t(i)] = c;
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> crc16Table() {
    std::array<std::uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint16_t c = std::uint16_t(i << 8);
        for (int b = 0; b < 8; ++b)
            c = std::uint16_t((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
        table[std::size_t(i)] = c;
    }
    return table;
}
constexpr auto kCrc8 = crc8Table();
constexpr auto kCrc16 = crc16Table();

std::uint8_t crc8(const std::uint8_t* data, std::size_t bytes) {
    std::uint8_t c = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        c = kCrc8[c ^ data[i]];
    return c;
}
// Starts from 0 and inverts nothing at the end, as FLAC wants for both its checksums.
std::uint16_t crc16(const std::uint8_t* data, std::size_t bytes) {
    std::uint16_t c = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        c = std::uint16_t((c << 8) ^ kCrc16[(c >> 8) ^ data[i]]);
    return c;
}

// A frame number as FLAC codes it, in the UTF-8 manner (up to 31 bits in 6 bytes).
void putCodedNumber(std::vector<std::uint8_t>& out, std::uint32_t n) {
    if (n < 0x80) {
        out.push_back(std::uint8_t(n));
        return;
    }
    // Each further byte carries six bits and the lead byte the rest. 300 needs one further byte:
    // the lead is 0xC0 | 4 = 0xC4, then comes 0x80 | 44 = 0xAC.
    int extra = n < 0x800 ? 1 : n < 0x10000 ? 2 : n < 0x200000 ? 3 : n < 0x4000000 ? 4 : 5;
    const std::uint8_t lead = std::uint8_t(0xFF00 >> (extra + 1));
    out.push_back(std::uint8_t(lead | (n >> (6 * extra))));
    for (int i = extra - 1; i >= 0; --i)
        out.push_back(std::uint8_t(0x80 | ((n >> (6 * i)) & 0x3F)));
}

// Counts the one bits that lead the first byte: 0xC4 has two, so two bytes in all. A byte below
// 0x80 has none and stands alone.
std::size_t codedNumberBytes(std::uint8_t first) {
    std::size_t n = 0;
    while (n < 7 && (first & (0x80 >> n)))
        ++n;
    return n == 0 ? 1 : n;
}

// Only the comment block's lengths are little-endian; the other numbers of the stream go out
// highest byte first.
void putLittle32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// A maxFrameBytes of 0 means that no frame came, and minFrameBytes then holds no real size.
struct FlacChunk final : EncodedChunk {
    std::vector<std::uint8_t> bytes; // its frames, numbered in the file
    std::uint32_t minFrameBytes = UINT32_MAX, maxFrameBytes = 0;
    std::uint32_t firstFrame = 0;
};

// Gathers one encoder's frames, each renumbered from firstFrame on as it comes.
FLAC__StreamEncoderWriteStatus gatherFrame(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                           size_t bytes, uint32_t samples, uint32_t,
                                           void* user) noexcept {
    auto* chunk = static_cast<FlacChunk*>(user);
    if (samples == 0)
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK; // its own headers: the file has its own
    const std::size_t at = chunk->bytes.size();
    // The first chunk's frames already carry the right numbers and checksums.
    if (chunk->firstFrame == 0) {
        chunk->bytes.insert(chunk->bytes.end(), buffer, buffer + bytes);
    } else {
        // sync, block size and rate, channels and width; then the number, the block size's
        // and the rate's own bytes where their codes say so, the header's CRC-8.
        const std::size_t numberBytes = codedNumberBytes(buffer[4]);
        // These codes mean that the block size or the rate did not fit a code of its own and
        // follows in one or two bytes after the number.
        const int sizeCode = buffer[2] >> 4, rateCode = buffer[2] & 0x0F;
        const std::size_t sizeBytes = sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
        const std::size_t rateBytes = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2
                                                                                             : 0;
        const std::size_t headerEnd = 4 + numberBytes + sizeBytes + rateBytes;
        std::uint32_t number = 0;
        {
            // The encoder's own count, from 0.
            const std::uint8_t first = buffer[4];
            // The mask drops the length marks: with two bytes it is 0x1F, so 0xC4 leaves 4, and
            // adding 0xAC gives 4 * 64 + 44 = 300.
            number = numberBytes == 1 ? first : first & (0x3F >> (numberBytes - 1));
            for (std::size_t i = 1; i < numberBytes; ++i)
                number = (number << 6) | (buffer[4 + i] & 0x3F);
        }
        std::vector<std::uint8_t>& out = chunk->bytes;
        out.insert(out.end(), buffer, buffer + 4);
        // The new number may be longer than the old: frame 0 of a chunk that starts at frame 200
        // grows from one byte to two, 0xC3 0x88.
        putCodedNumber(out, chunk->firstFrame + number);
        out.insert(out.end(), buffer + 4 + numberBytes, buffer + headerEnd);
        // Covers the header from the sync code up to here, so it has to be taken before it is
        // appended itself.
        out.push_back(crc8(out.data() + at, out.size() - at));
        // Leaves out the encoder's CRC-8 and, at the end, its CRC-16. The new CRC-16 also covers
        // the new CRC-8, so it comes last.
        out.insert(out.end(), buffer + headerEnd + 1, buffer + bytes - 2);
        const std::uint16_t crc = crc16(out.data() + at, out.size() - at);
        out.push_back(std::uint8_t(crc >> 8));
        out.push_back(std::uint8_t(crc));
    }
    // Measured after renumbering, since STREAMINFO must give the sizes as they are in the file.
    const auto frameBytes = std::uint32_t(chunk->bytes.size() - at);
    chunk->minFrameBytes = std::min(chunk->minFrameBytes, frameBytes);
    chunk->maxFrameBytes = std::max(chunk->maxFrameBytes, frameBytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

} // namespace

// Changed by join() and finish() and read by streamInfo(). encode() keeps away from it. md5Bytes
// stays empty until finish().
struct FlacChunks::Totals {
    std::uint64_t frames = 0;
    std::uint32_t minFrameBytes = UINT32_MAX, maxFrameBytes = 0;
    QCryptographicHash md5{QCryptographicHash::Md5};
    std::vector<std::uint8_t> md5Bytes;
};

FlacChunks::FlacChunks(int rate, int channels, int bitsPerSample, Tags tags)
    : m_rate(rate), m_channels(channels), m_bits(bitsPerSample), m_tags(std::move(tags)),
      m_totals(std::make_unique<Totals>()) {}

// Defined here because Totals is incomplete in the header and unique_ptr needs the whole type to
// delete it.
FlacChunks::~FlacChunks() = default;

// Whole blocks keep the frame numbers without gaps across chunks. A cut needs no silence, because
// a FLAC frame is decoded without its neighbours.
ChunkCodec::CutRule FlacChunks::cutRule() const {
    return {.alignment = kBlockFrames, .silentFrames = 0};
}

std::vector<std::uint8_t> FlacChunks::streamInfo() const {
    std::vector<std::uint8_t> info;
    auto put = [&info](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            info.push_back(std::uint8_t(v >> (8 * i)));
    };
    const Totals& t = *m_totals;
    put(kBlockFrames, 2);
    put(kBlockFrames, 2);
    // Without frames the minimum would still be UINT32_MAX; 0 stands for unknown.
    put(t.maxFrameBytes == 0 ? 0 : t.minFrameBytes, 3);
    put(t.maxFrameBytes, 3);
    // rate (20 bits), channels - 1 (3), bits - 1 (5), frames (36)
    const std::uint64_t packed = (std::uint64_t(m_rate) << 44) |
                                 (std::uint64_t(m_channels - 1) << 41) |
                                 (std::uint64_t(m_bits - 1) << 36) |
                                 (t.frames & 0xFFFFFFFFFULL);
    put(packed, 8);
    // Zeros mean that the checksum is not known. They also keep the block at 34 bytes, so the
    // later patch fits exactly over it.
    if (t.md5Bytes.empty())
        info.insert(info.end(), 16, 0);
    else
        info.insert(info.end(), t.md5Bytes.begin(), t.md5Bytes.end());
    return info;
}

// The 4 bytes of "fLaC" and a 4-byte block header put STREAMINFO at byte 8, where finish() patches
// it.
std::vector<std::uint8_t> FlacChunks::header() {
    std::vector<std::uint8_t> head{'f', 'L', 'a', 'C', 0x00, 0, 0, std::uint8_t(kStreamInfoBytes)};
    const std::vector<std::uint8_t> info = streamInfo();
    head.insert(head.end(), info.begin(), info.end());
    std::vector<std::uint8_t> comments;
    const std::string vendor = FLAC__VENDOR_STRING;
    putLittle32(comments, std::uint32_t(vendor.size()));
    comments.insert(comments.end(), vendor.begin(), vendor.end());
    // Gathered first because the number of fields goes ahead of them and must not count the empty
    // ones.
    std::vector<QByteArray> fields;
    for (const auto& [key, value] : m_tags)
        if (!value.isEmpty())
            fields.push_back(key.toUtf8() + '=' + value.toUtf8());
    putLittle32(comments, std::uint32_t(fields.size()));
    for (const QByteArray& f : fields) {
        putLittle32(comments, std::uint32_t(f.size()));
        comments.insert(comments.end(), f.begin(), f.end());
    }
    // The last block: VORBIS_COMMENT (4), its length in 24 bits.
    head.push_back(0x80 | 4);
    for (int i = 2; i >= 0; --i)
        head.push_back(std::uint8_t(comments.size() >> (8 * i)));
    head.insert(head.end(), comments.begin(), comments.end());
    return head;
}

std::unique_ptr<EncodedChunk> FlacChunks::encode(const EncoderChunk& chunk) const {
    auto out = std::make_unique<FlacChunk>();
    // Has to be set before the encoder runs, as the callback reads it. A chunk that begins at
    // 40960 starts with frame 10.
    out->firstFrame = std::uint32_t(chunk.begin / kBlockFrames);
    const std::size_t count = chunk.samples.size();
    if (count == 0)
        return out;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (!encoder)
        throw SpeechError(SpeechError::kFile, QStringLiteral("Cannot start the FLAC encoder"));
    // The settings come before the init, since libFLAC refuses them afterwards. The first failure
    // skips the rest, and the throw waits until the encoder is deleted.
    bool ok = FLAC__stream_encoder_set_channels(encoder, std::uint32_t(m_channels)) &&
              FLAC__stream_encoder_set_bits_per_sample(encoder, std::uint32_t(m_bits)) &&
              FLAC__stream_encoder_set_sample_rate(encoder, std::uint32_t(m_rate)) &&
              FLAC__stream_encoder_set_compression_level(encoder, kCompressionLevel) &&
              FLAC__stream_encoder_set_blocksize(encoder, kBlockFrames) &&
              FLAC__stream_encoder_init_stream(encoder, &gatherFrame, nullptr, nullptr, nullptr,
                                               out.get()) ==
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    // The size is even, so a portion does not split a stereo pair.
    std::vector<FLAC__int32> wide(std::min<std::size_t>(count, 65536));
    // 0 for 16 bits, 8 for 8 bits, where 0x1234 becomes 0x12.
    const int shift = 16 - m_bits;
    for (std::size_t at = 0; ok && at < count; at += wide.size()) {
        const std::size_t n = std::min(wide.size(), count - at);
        for (std::size_t i = 0; i < n; ++i)
            wide[i] = chunk.samples[at + i] >> shift;
        ok = FLAC__stream_encoder_process_interleaved(encoder, wide.data(),
                                                      std::uint32_t(n / std::size_t(m_channels)));
    }
    // Called even after a failure. It pushes out the last block, so gatherFrame() may still run
    // here and the chunk is complete only afterwards.
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    if (!ok)
        throw SpeechError(SpeechError::kFile, QStringLiteral("The FLAC encoder failed"));
    return out;
}

void FlacChunks::join(const EncoderChunk& chunk, std::unique_ptr<EncodedChunk> encoded,
                      const ByteSink& out) {
    auto& flac = static_cast<FlacChunk&>(*encoded);
    Totals& t = *m_totals;
    t.frames += std::uint64_t(chunk.end - chunk.begin);
    // An empty chunk has no frame sizes to add.
    if (flac.maxFrameBytes > 0) {
        t.minFrameBytes = std::min(t.minFrameBytes, flac.minFrameBytes);
        t.maxFrameBytes = std::max(t.maxFrameBytes, flac.maxFrameBytes);
    }
    // The checksum is of the samples as the file holds them, little-endian at their width.
    if (m_bits == 16) {
        t.md5.addData(QByteArrayView(reinterpret_cast<const char*>(chunk.samples.data()),
                                     qsizetype(chunk.samples.size() * 2)));
    } else {
        // Narrowed by the same shift as in encode(), or the checksum would not match the decoded
        // samples.
        QByteArray narrow(qsizetype(chunk.samples.size()), Qt::Uninitialized);
        for (std::size_t i = 0; i < chunk.samples.size(); ++i)
            narrow[qsizetype(i)] = char(chunk.samples[i] >> 8);
        t.md5.addData(narrow);
    }
    if (!flac.bytes.empty())
        out(flac.bytes.data(), flac.bytes.size());
}

std::vector<ChunkCodec::Patch> FlacChunks::finish() {
    // The digest must be stored before streamInfo() runs, or the patch would carry zeros.
    const QByteArray digest = m_totals->md5.result();
    m_totals->md5Bytes.assign(digest.begin(), digest.end());
    return {Patch{8, streamInfo()}};
}

} // namespace talvira
