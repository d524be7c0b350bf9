#include "platform/speech/output/OggChunks.h"

#include "platform/speech/output/OggPages.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <tuple>
#include <vorbis/vorbisenc.h>

namespace talvira {

using oggchunks::commentFields;
using oggchunks::encoderError;
using oggchunks::OggPages;
using oggchunks::writeOut;

namespace {

// libsndfile's quality for Vorbis, which the files had before.
constexpr float kVorbisQuality = 0.4f;
// What a join takes for silence under a window: the silence the cut looks for.
constexpr int kVorbisQuietLevel = 64;

struct VorbisEncoder {
    vorbis_info info{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    vorbis_comment comment{};
    bool ready = false;

    VorbisEncoder(int rate, int channels, const CommentTags* tags) {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
        if (vorbis_encode_init_vbr(&info, channels, rate, kVorbisQuality) != 0)
            return;
        if (tags)
            for (const QByteArray& field : commentFields(*tags))
                vorbis_comment_add(&comment, field.constData());
        ready = vorbis_analysis_init(&dsp, &info) == 0 && vorbis_block_init(&dsp, &block) == 0;
    }
    ~VorbisEncoder() {
        if (ready) {
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    VorbisEncoder(const VorbisEncoder&) = delete;
    VorbisEncoder& operator=(const VorbisEncoder&) = delete;
};

struct VorbisPacket {
    std::vector<std::uint8_t> bytes;
    int blockSize = 0;
    std::int64_t center = 0; // the frame its window is centred on, in the whole stream
    // The loudest sample under each half of its window, of what its encoder was fed: a join
    // leaves one half of each of its two packets without the window it overlaps.
    int leftPeak = 0, rightPeak = 0;
};

struct VorbisChunk final : EncodedChunk {
    std::vector<VorbisPacket> packets;
};

} // namespace

struct OggVorbisChunks::State {
    int rate = 0, channels = 0;
    CommentTags tags;
    int longBlock = 2048;
    std::vector<std::uint8_t> setupHeader; // every chunk's encoder must have the same
    OggPages pages;
    std::vector<std::uint8_t> buffer;
    std::deque<VorbisPacket> held; // the last chunk's packets its join may still cut
    std::int64_t offset = 0;       // the decoder's frame minus the stream's, at the last join
    std::int64_t lastGranule = 0;

    void write(const VorbisPacket& p, bool last, std::int64_t endGranule) {
        std::int64_t granule = p.center + offset;
        if (last)
            granule = std::clamp(endGranule, lastGranule, granule);
        lastGranule = granule;
        pages.packet(p.bytes, granule, last, buffer);
    }
};

OggVorbisChunks::OggVorbisChunks(int rate, int channels, CommentTags tags)
    : d(std::make_unique<State>()) {
    d->rate = rate;
    d->channels = channels;
    d->tags = std::move(tags);
    // The cut asks for it before the headers are made.
    VorbisEncoder encoder(rate, channels, nullptr);
    if (encoder.ready)
        d->longBlock = vorbis_info_blocksize(&encoder.info, 1);
}

OggVorbisChunks::~OggVorbisChunks() = default;

ChunkCodec::CutRule OggVorbisChunks::cutRule() const {
    // A long window on either side of the join and one to choose the join from.
    return {.alignment = 1, .silentFrames = 3 * std::int64_t(d->longBlock)};
}

std::vector<std::uint8_t> OggVorbisChunks::header() {
    VorbisEncoder encoder(d->rate, d->channels, &d->tags);
    if (!encoder.ready)
        throw encoderError("Vorbis");
    ogg_packet id, comments, setup;
    if (vorbis_analysis_headerout(&encoder.dsp, &encoder.comment, &id, &comments, &setup) != 0)
        throw encoderError("Vorbis");
    d->setupHeader.assign(setup.packet, setup.packet + setup.bytes);
    std::vector<std::uint8_t> out;
    d->pages.header(id.packet, std::size_t(id.bytes), out);
    // The comments and the codebooks share the second page; the audio starts a page of its own.
    std::vector<std::uint8_t> both;
    d->pages.header(comments.packet, std::size_t(comments.bytes), both);
    out.insert(out.end(), both.begin(), both.end());
    d->pages.header(setup.packet, std::size_t(setup.bytes), out);
    return out;
}

std::unique_ptr<EncodedChunk> OggVorbisChunks::encode(const EncoderChunk& chunk) const {
    auto out = std::make_unique<VorbisChunk>();
    VorbisEncoder encoder(d->rate, d->channels, nullptr);
    if (!encoder.ready)
        throw encoderError("Vorbis");
    ogg_packet id, comments, setup;
    if (vorbis_analysis_headerout(&encoder.dsp, &encoder.comment, &id, &comments, &setup) != 0)
        throw encoderError("Vorbis");
    if (std::size_t(setup.bytes) != d->setupHeader.size() ||
        std::memcmp(setup.packet, d->setupHeader.data(), d->setupHeader.size()) != 0)
        throw encoderError("Vorbis"); // its packets would not decode with the file's codebooks

    auto take = [&] {
        while (vorbis_analysis_blockout(&encoder.dsp, &encoder.block) == 1) {
            vorbis_analysis(&encoder.block, nullptr);
            vorbis_bitrate_addblock(&encoder.block);
            ogg_packet p;
            while (vorbis_bitrate_flushpacket(&encoder.dsp, &p) == 1) {
                VorbisPacket packet;
                packet.bytes.assign(p.packet, p.packet + p.bytes);
                packet.blockSize = int(vorbis_packet_blocksize(&encoder.info, &p));
                // The first window is centred on the first frame fed; each next one a quarter
                // of both windows on.
                packet.center = out->packets.empty()
                                    ? chunk.fedFrom
                                    : out->packets.back().center +
                                          out->packets.back().blockSize / 4 + packet.blockSize / 4;
                out->packets.push_back(std::move(packet));
            }
        }
    };
    const std::size_t frames = chunk.samples.size() / std::size_t(d->channels);
    constexpr std::size_t kPortion = 1024;
    for (std::size_t at = 0; at < frames; at += kPortion) {
        const std::size_t n = std::min(kPortion, frames - at);
        float** planes = vorbis_analysis_buffer(&encoder.dsp, int(n));
        for (std::size_t f = 0; f < n; ++f)
            for (int c = 0; c < d->channels; ++c)
                planes[c][f] =
                    float(chunk.samples[(at + f) * std::size_t(d->channels) + std::size_t(c)]) /
                    32768.0f;
        vorbis_analysis_wrote(&encoder.dsp, int(n));
        take();
    }
    // Its end: the last windows, beyond the chunk's silence, which a join never keeps.
    vorbis_analysis_wrote(&encoder.dsp, 0);
    take();
    const auto peak = [&](std::int64_t from, std::int64_t to) {
        int loudest = 0;
        from = std::max(from, chunk.fedFrom);
        to = std::min(to, chunk.fedTo);
        for (std::int64_t f = from; f < to; ++f)
            for (int c = 0; c < d->channels; ++c)
                loudest = std::max(
                    loudest,
                    std::abs(
                        int(chunk.samples[std::size_t((f - chunk.fedFrom) * d->channels + c)])));
        return loudest;
    };
    // Only those near the chunk's ends can be joined at.
    for (VorbisPacket& p : out->packets) {
        const bool nearStart = p.center < chunk.begin + 4 * d->longBlock;
        const bool nearEnd = p.center > chunk.end - 4 * d->longBlock;
        if (!nearStart && !nearEnd)
            continue;
        p.leftPeak = p.center - p.blockSize / 2 < chunk.fedFrom
                         ? std::numeric_limits<int>::max() / 2
                         : peak(p.center - p.blockSize / 2, p.center);
        p.rightPeak = p.center + p.blockSize / 2 > chunk.fedTo
                          ? std::numeric_limits<int>::max() / 2
                          : peak(p.center, p.center + p.blockSize / 2);
    }
    return out;
}

void OggVorbisChunks::join(const EncoderChunk& chunk, std::unique_ptr<EncodedChunk> encoded,
                           const ByteSink& out) {
    std::vector<VorbisPacket>& packets = static_cast<VorbisChunk&>(*encoded).packets;
    std::size_t from = 0; // this chunk's first packet kept
    if (chunk.index > 0 && !d->held.empty() && !packets.empty()) {
        // The last packet of the chunk before and the first of this one: the pair whose
        // unpartnered halves are quietest (all silence alike), then whose join shifts the time
        // least, all joins so far counted, within 3/4 of a long block where that can be.
        std::size_t bestA = 0, bestB = 1 < packets.size() ? 1 : 0;
        auto score = [&](std::size_t a, std::size_t b) {
            const VorbisPacket& pa = d->held[a];
            const VorbisPacket& pb = packets[b];
            const std::int64_t shift =
                d->offset + pa.blockSize / 4 + pb.blockSize / 4 - (pb.center - pa.center);
            const int loudest = std::max(pa.rightPeak, pb.leftPeak);
            const int level = loudest <= kVorbisQuietLevel ? 0 : loudest;
            const bool far = std::abs(shift) > d->longBlock * 3 / 4;
            return std::tuple(far, level, std::abs(shift), shift);
        };
        auto best = score(bestA, bestB);
        for (std::size_t a = 0; a < d->held.size(); ++a)
            for (std::size_t b = 1; b < packets.size(); ++b) {
                if (packets[b].center > chunk.begin + 4 * d->longBlock)
                    break;
                const auto s = score(a, b);
                if (s < best) {
                    best = s;
                    bestA = a;
                    bestB = b;
                }
            }
        for (std::size_t a = 0; a <= bestA; ++a)
            d->write(d->held[a], false, 0);
        d->held.clear();
        d->offset = std::get<3>(best);
        from = bestB;
    } else if (chunk.index > 0) {
        for (const VorbisPacket& p : d->held)
            d->write(p, false, 0);
        d->held.clear();
    }
    for (std::size_t i = from; i < packets.size(); ++i) {
        VorbisPacket& p = packets[i];
        const bool last = i + 1 == packets.size();
        // What the next join may choose from stays until then.
        if (!chunk.last && (p.center > chunk.end - 4 * d->longBlock || last))
            d->held.push_back(std::move(p));
        else
            d->write(p, chunk.last && last, chunk.end + d->offset);
    }
    if (chunk.last && packets.size() <= from) {
        // Nothing after the join: the stream still ends on a packet of its own.
        d->pages.packet({}, std::max(d->lastGranule, chunk.end + d->offset), true, d->buffer);
    }
    writeOut(d->buffer, out);
}

} // namespace talvira
