/*
 * Turns each chunk of 16-bit samples into Opus packets with an encoder of its own, then splices
 * the packets into one Ogg stream. Encoding only reads what the constructor set up and labels each
 * packet with the stream position it decodes up to. Joining compares those positions with the
 * packets kept back from the chunk before, settles on one frame boundary and writes on from there.
 * Pages, kept packets and the last granule carry over between calls, so the header must come first
 * and the joins must follow in chunk order.
 */
#include "platform/speech/output/OggChunks.h"

#include "platform/speech/output/OggPages.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <opus/opus.h>
#include <opus/opus_multistream.h>
#include <tuple>

namespace talvira {

using oggchunks::commentFields;
using oggchunks::encoderError;
using oggchunks::OggPages;
using oggchunks::putLittle;
using oggchunks::writeOut;

namespace {

constexpr int kOpusGranuleRate = 48000;
constexpr int kOpusFrameMs = 20;
// Frames an encoder speaks before those kept: its start-up, in silence.
constexpr int kOpusWarmUpFrames = 1;
constexpr int kOpusComplexity = 10;

// As libsndfile made it, so the files keep their bit rate: one stream (coupled for stereo).
struct OpusEncoderHandle {
    OpusMSEncoder* encoder = nullptr;
    OpusEncoderHandle(int rate, int channels) {
        int error = 0;
        const unsigned char mapping[2] = {0, 1};
        // channels - 1 is the number of coupled streams: 0 for mono, 1 for stereo. A single stream
        // cannot hold more, so this takes one or two channels.
        encoder = opus_multistream_encoder_create(rate, channels, 1, channels - 1, mapping,
                                                  OPUS_APPLICATION_AUDIO, &error);
        if (!encoder || error != OPUS_OK)
            throw encoderError("Opus");
        opus_multistream_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(kOpusComplexity));
        opus_multistream_encoder_ctl(encoder, OPUS_SET_LSB_DEPTH(24));
    }
    ~OpusEncoderHandle() { opus_multistream_encoder_destroy(encoder); }
    OpusEncoderHandle(const OpusEncoderHandle&) = delete;
    OpusEncoderHandle& operator=(const OpusEncoderHandle&) = delete;
    int lookahead() const {
        opus_int32 frames = 0;
        opus_multistream_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&frames));
        return int(frames);
    }
};

struct OpusPacket {
    std::vector<std::uint8_t> bytes;
    std::int64_t decodedEnd = 0; // the frame after the last it decodes to, in the whole stream
};

struct OpusChunk final : EncodedChunk {
    std::vector<OpusPacket> packets;
};

} // namespace

struct OggOpusChunks::State {
    int rate = 0, channels = 0;
    CommentTags tags;
    int frame = 0;     // one Opus frame at the file's rate
    int lookahead = 0; // at the file's rate
    int granulesPerFrame = 1;
    OggPages pages;
    std::vector<std::uint8_t> buffer;
    // Packets reaching into the closing silence of the chunk joined last; the next join decides
    // how many are written.
    std::deque<OpusPacket> held;
    std::int64_t lastGranule = 0;

    std::int64_t granuleOf(std::int64_t decodedFrame) const {
        return (decodedFrame + lookahead) * granulesPerFrame;
    }
    // Where an encoder fed from `from` starts: the frame grid's next step.
    std::int64_t gridStart(std::int64_t from) const { return (from + frame - 1) / frame * frame; }
    // endFrame counts only for the last packet, whose granule is pulled back to the true end but
    // not below one already written. At 24 kHz with a look-ahead of 156, an end at 10000 gives
    // 20312 where the full packet would give 21120, so the decoder drops 404 frames of padding.
    void write(const OpusPacket& p, bool last, std::int64_t endFrame) {
        std::int64_t granule = granuleOf(p.decodedEnd);
        if (last)
            granule = std::clamp(granuleOf(endFrame), lastGranule, granule);
        lastGranule = granule;
        // A page closes after at most a second of sound, 50 packets of 960 granules.
        pages.packet(p.bytes, granule, last, buffer, kOpusGranuleRate);
    }
};

OggOpusChunks::OggOpusChunks(int rate, int channels, CommentTags tags)
    : d(std::make_unique<State>()) {
    d->rate = rate;
    d->channels = channels;
    d->tags = std::move(tags);
    d->frame = rate * kOpusFrameMs / 1000;
    d->granulesPerFrame = kOpusGranuleRate / rate;
    // A short-lived encoder, made just to ask; a rate or channel count Opus refuses already throws
    // here.
    d->lookahead = OpusEncoderHandle(rate, channels).lookahead();
}

OggOpusChunks::~OggOpusChunks() = default;

ChunkCodec::CutRule OggOpusChunks::cutRule() const {
    // The grid's step, the start-up frames and one to spare.
    return {.alignment = 1, .silentFrames = std::int64_t(kOpusWarmUpFrames + 2) * d->frame};
}

std::vector<std::uint8_t> OggOpusChunks::header() {
    std::vector<std::uint8_t> head{'O', 'p', 'u', 's', 'H',
                                   'e', 'a', 'd', 1,   std::uint8_t(d->channels)};
    // The pre-skip is counted in 48 kHz granules, so the look-ahead is scaled up from the file's
    // rate.
    putLittle(head, std::uint64_t(d->lookahead * d->granulesPerFrame), 2);
    putLittle(head, std::uint64_t(d->rate), 4);
    putLittle(head, 0, 2); // gain
    head.push_back(0);     // mono or stereo, no mapping table
    std::vector<std::uint8_t> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    const std::string vendor = opus_get_version_string();
    putLittle(tags, vendor.size(), 4);
    tags.insert(tags.end(), vendor.begin(), vendor.end());
    const std::vector<QByteArray> fields = commentFields(d->tags);
    // Counted from the fields, not the tags, since tags with empty values are left out.
    putLittle(tags, fields.size(), 4);
    for (const QByteArray& f : fields) {
        putLittle(tags, std::uint64_t(f.size()), 4);
        tags.insert(tags.end(), f.begin(), f.end());
    }
    std::vector<std::uint8_t> out;
    d->pages.header(head.data(), head.size(), out);
    d->pages.header(tags.data(), tags.size(), out);
    return out;
}

std::unique_ptr<EncodedChunk> OggOpusChunks::encode(const EncoderChunk& chunk) const {
    auto out = std::make_unique<OpusChunk>();
    OpusEncoderHandle encoder(d->rate, d->channels);
    const auto channels = std::size_t(d->channels);
    // Rounded up, so no sample before fedFrom is asked for: with 480-frame steps, 1000 becomes
    // 1440.
    const std::int64_t start = d->gridStart(chunk.fedFrom);
    // The last chunk runs on in silence until the look-ahead has brought out its end.
    std::int64_t end = chunk.fedTo;
    // Other chunks stop at the last whole frame they were fed.
    end =
        chunk.last ? d->gridStart(end + d->lookahead) : start + (end - start) / d->frame * d->frame;
    std::vector<std::int16_t> frame(std::size_t(d->frame) * channels);
    std::vector<std::uint8_t> packet(4000);
    for (std::int64_t at = start; at + d->frame <= end; at += d->frame) {
        for (std::int64_t f = 0; f < d->frame; ++f) {
            const std::int64_t from = at + f - chunk.fedFrom;
            for (std::size_t c = 0; c < channels; ++c)
                frame[std::size_t(f) * channels + c] =
                    at + f < chunk.fedTo ? chunk.samples[std::size_t(from) * channels + c] : 0;
        }
        const opus_int32 bytes = opus_multistream_encode(encoder.encoder, frame.data(), d->frame,
                                                         packet.data(), opus_int32(packet.size()));
        if (bytes < 0)
            throw encoderError("Opus");
        // Decoded sound lags the input by the look-ahead: with 156, the packet fed 1440 to 1920
        // decodes to 1284 to 1764.
        out->packets.push_back(
            {{packet.begin(), packet.begin() + bytes}, at + d->frame - d->lookahead});
    }
    return out;
}

void OggOpusChunks::join(const EncoderChunk& chunk, std::unique_ptr<EncodedChunk> encoded,
                         const ByteSink& out) {
    std::vector<OpusPacket>& packets = static_cast<OpusChunk&>(*encoded).packets;
    std::size_t from = 0;
    // Continuing that example, the join falls at 1764: kept packets ending by then are written,
    // this chunk's first is dropped and its second, starting at 1764, follows on.
    if (chunk.index > 0) {
        // The join: where this chunk's encoder has spoken its start-up frames.
        std::int64_t join =
            d->gridStart(chunk.fedFrom) + kOpusWarmUpFrames * d->frame - d->lookahead;
        // Where the silence was too short for that: no gap in the frames all the same.
        if (!packets.empty())
            join = std::max(join, packets.front().decodedEnd - d->frame);
        // If the kept packets end sooner, the join moves back to their end and a start-up frame is
        // used to fill the space.
        if (!d->held.empty())
            join = std::min(join, d->held.back().decodedEnd);
        for (const OpusPacket& p : d->held)
            if (p.decodedEnd <= join)
                d->write(p, false, 0);
        d->held.clear();
        while (from < packets.size() && packets[from].decodedEnd - d->frame < join)
            ++from;
    }
    for (std::size_t i = from; i < packets.size(); ++i) {
        OpusPacket& p = packets[i];
        const bool last = i + 1 == packets.size();
        // Whatever ends before the silence cannot be affected by the next join and goes out now.
        if (!chunk.last && p.decodedEnd > chunk.silenceFrom)
            d->held.push_back(std::move(p));
        else
            d->write(p, chunk.last && last, chunk.end);
    }
    // No packet was left to carry the end-of-stream mark, so an empty one does, with a granule
    // that does not run backwards.
    if (chunk.last && packets.size() <= from) {
        d->pages.packet({}, std::max(d->lastGranule, d->granuleOf(chunk.end)), true, d->buffer);
    }
    writeOut(d->buffer, out);
}

} // namespace talvira
