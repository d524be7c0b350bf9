#include "platform/speech/output/Mp3Chunks.h"

#include "platform/speech/base/SpeechError.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <lame/lame.h>

namespace talvira {
namespace {

SpeechError encoderError() {
    return SpeechError(SpeechError::kFile, QStringLiteral("The MP3 encoder failed"));
}

// The bytes of one MPEG audio layer III frame whose header starts at p, or 0 where none does.
std::size_t frameBytes(const std::uint8_t* p, std::size_t available) {
    if (available < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || ((p[1] >> 1) & 3) != 1)
        return 0;
    const int version = (p[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kMpeg1Kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kMpeg2Kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int kRates[] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int kbps = (mpeg1 ? kMpeg1Kbps : kMpeg2Kbps)[bitrateIndex];
    return std::size_t((mpeg1 ? 144 : 72) * kbps * 1000 / rate + ((p[2] >> 1) & 1));
}

// The CRC-16 the info frame keeps of itself and of the music.
std::uint16_t crc16(const std::uint8_t* data, std::size_t bytes, std::uint16_t crc) {
    for (std::size_t i = 0; i < bytes; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

void putBig(std::uint8_t* at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = std::uint8_t(v >> (8 * (bytes - 1 - i)));
}

// As libsndfile set LAME up, so the files keep their sound and size: variable bit rate at
// LAME's own quality.
struct LameEncoder {
    lame_t lame = nullptr;
    int channels = 1;
    std::vector<std::uint8_t> bytes; // everything it has put out

    LameEncoder(int rate, int channelCount, bool infoFrame) : channels(channelCount) {
        lame = lame_init();
        if (!lame)
            throw encoderError();
        lame_set_in_samplerate(lame, rate);
        lame_set_out_samplerate(lame, rate);
        lame_set_num_channels(lame, channels);
        lame_set_write_id3tag_automatic(lame, 0);
        lame_set_bWriteVbrTag(lame, infoFrame ? 1 : 0);
        lame_set_VBR(lame, vbr_default);
        if (lame_init_params(lame) < 0) {
            lame_close(lame);
            throw encoderError();
        }
    }
    ~LameEncoder() { lame_close(lame); }
    LameEncoder(const LameEncoder&) = delete;
    LameEncoder& operator=(const LameEncoder&) = delete;

    int frame() const { return lame_get_framesize(lame); }
    int delay() const { return lame_get_encoder_delay(lame); }

    // Interleaved samples, frames of them.
    void encode(std::int16_t* samples, int frames) {
        const std::size_t before = bytes.size();
        bytes.resize(before + std::size_t(frames) * 5 / 4 + 7200);
        const int made =
            channels == 2
                ? lame_encode_buffer_interleaved(lame, samples, frames, bytes.data() + before,
                                                 int(bytes.size() - before))
                : lame_encode_buffer(lame, samples, samples, frames, bytes.data() + before,
                                     int(bytes.size() - before));
        if (made < 0)
            throw encoderError();
        bytes.resize(before + std::size_t(made));
    }
    void flush() {
        const std::size_t before = bytes.size();
        bytes.resize(before + 7200);
        const int made = lame_encode_flush(lame, bytes.data() + before, 7200);
        if (made < 0)
            throw encoderError();
        bytes.resize(before + std::size_t(made));
    }
};

// Where each frame starts in bytes, and where the last ends.
std::vector<std::size_t> frameStarts(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = frameBytes(bytes.data() + at, bytes.size() - at);
        if (length == 0 || at + length > bytes.size())
            break;
        starts.push_back(at);
        at += length;
    }
    starts.push_back(at);
    return starts;
}

struct Mp3Chunk final : EncodedChunk {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> starts; // the frames', then the end
};

// How far the info frame's fields lie from its "Xing" or "Info".
constexpr std::size_t kXingFrames = 8, kXingBytes = 12, kXingToc = 16, kLameTag = 120;
constexpr std::size_t kDelayPadding = kLameTag + 21, kMusicLength = kLameTag + 28,
                      kMusicCrc = kLameTag + 32, kTagCrc = kLameTag + 34;

} // namespace

struct Mp3Chunks::State {
    int rate = 0, channels = 0;
    int frame = 1152, delay = 576;
    std::vector<std::uint8_t> infoFrame; // LAME's, of a stream of silence: the fields to fill
    std::vector<std::int64_t> frameOffsets; // every audio frame's, after the info frame
    std::int64_t audioBytes = 0;
    std::int64_t samples = 0;
    std::uint16_t musicCrc = 0;

    // The first sample of the encoder whose chunk begins at `begin`, fed from `fedFrom`: the
    // frame whose join, the decoder's overlap of the frames on either side, is in the middle
    // of the pause the chunk begins in.
    std::int64_t encoderStart(std::int64_t begin, std::int64_t fedFrom) const {
        const std::int64_t grid = (fedFrom + frame - 1) / frame * frame;
        return std::max(grid, (begin + delay + frame / 2) / frame * frame);
    }
};

Mp3Chunks::Mp3Chunks(int rate, int channels) : d(std::make_unique<State>()) {
    d->rate = rate;
    d->channels = channels;
    // Also fills LAME's tables shared by every encoder, here before any encoder's thread.
    LameEncoder probe(rate, channels, false);
    d->frame = probe.frame();
    d->delay = probe.delay();
}

Mp3Chunks::~Mp3Chunks() = default;

ChunkCodec::CutRule Mp3Chunks::cutRule() const {
    // The join's overlap reaches some two frames of 576 either side of it, and the grid
    // moves it by up to a frame.
    return {.alignment = 1, .silentFrames = 3 * 1152 + std::int64_t(d->frame)};
}

std::vector<std::uint8_t> Mp3Chunks::header() {
    LameEncoder silence(d->rate, d->channels, true);
    std::vector<std::int16_t> zeros(std::size_t(d->frame) * std::size_t(d->channels), 0);
    silence.encode(zeros.data(), d->frame);
    silence.flush();
    const std::size_t size = lame_get_lametag_frame(silence.lame, nullptr, 0);
    if (size == 0 || size > silence.bytes.size())
        throw encoderError();
    d->infoFrame.resize(size);
    lame_get_lametag_frame(silence.lame, d->infoFrame.data(), size);
    // Until the end the file begins with the frame LAME puts in its place: a silent one.
    return {silence.bytes.begin(), silence.bytes.begin() + std::ptrdiff_t(size)};
}

std::unique_ptr<EncodedChunk> Mp3Chunks::encode(const EncoderChunk& chunk) const {
    auto out = std::make_unique<Mp3Chunk>();
    LameEncoder encoder(d->rate, d->channels, false);
    const auto channels = std::size_t(d->channels);
    const std::int64_t start = chunk.index == 0 ? 0 : d->encoderStart(chunk.begin, chunk.fedFrom);
    const std::int64_t next =
        chunk.last ? chunk.fedTo : d->encoderStart(chunk.end, chunk.silenceFrom);
    // Past the next encoder's start by a frame, so that the frame before it is whole.
    const std::int64_t stop = chunk.last ? chunk.fedTo : std::max(next + d->frame, chunk.fedTo);
    constexpr std::int64_t kPortion = 1 << 14;
    std::vector<std::int16_t> portion;
    for (std::int64_t at = start; at < stop; at += kPortion) {
        const std::int64_t count = std::min(kPortion, stop - at);
        portion.assign(std::size_t(count) * channels, 0);
        const std::int64_t real = std::clamp<std::int64_t>(chunk.fedTo - at, 0, count);
        if (real > 0)
            std::memcpy(portion.data(),
                        chunk.samples.data() + std::size_t(at - chunk.fedFrom) * channels,
                        std::size_t(real) * channels * sizeof(std::int16_t));
        encoder.encode(portion.data(), int(count));
    }
    encoder.flush();
    out->starts = frameStarts(encoder.bytes);
    std::size_t keep = out->starts.size() - 1;
    if (!chunk.last)
        keep = std::min<std::size_t>(keep, std::size_t((next - start) / d->frame));
    out->starts.resize(keep + 1);
    encoder.bytes.resize(out->starts.back());
    out->bytes = std::move(encoder.bytes);
    return out;
}

void Mp3Chunks::join(const EncoderChunk& chunk, std::unique_ptr<EncodedChunk> encoded,
                     const ByteSink& out) {
    const Mp3Chunk& frames = static_cast<const Mp3Chunk&>(*encoded);
    for (std::size_t i = 0; i + 1 < frames.starts.size(); ++i)
        d->frameOffsets.push_back(d->audioBytes + std::int64_t(frames.starts[i]));
    d->audioBytes += std::int64_t(frames.bytes.size());
    d->musicCrc = crc16(frames.bytes.data(), frames.bytes.size(), d->musicCrc);
    if (chunk.last)
        d->samples = chunk.end;
    if (!frames.bytes.empty())
        out(frames.bytes.data(), frames.bytes.size());
}

std::vector<ChunkCodec::Patch> Mp3Chunks::finish() {
    std::vector<std::uint8_t> info = d->infoFrame;
    const auto found = [&](const char* word) {
        return std::search(info.begin(), info.end(), word, word + 4);
    };
    auto xing = found("Xing");
    if (xing == info.end())
        xing = found("Info");
    const auto x = std::size_t(xing - info.begin());
    if (xing == info.end() || x + kTagCrc + 2 > info.size())
        return {};
    const auto frames = std::int64_t(d->frameOffsets.size());
    const std::int64_t total = std::int64_t(info.size()) + d->audioBytes;
    putBig(&info[x + kXingFrames], std::uint64_t(frames), 4);
    putBig(&info[x + kXingBytes], std::uint64_t(total), 4);
    // The seek table: where each hundredth of the frames begins, in 256ths of the audio.
    for (int i = 0; i < 100; ++i) {
        const std::int64_t at = frames > 0 ? d->frameOffsets[std::size_t(i * frames / 100)] : 0;
        info[x + kXingToc + std::size_t(i)] =
            std::uint8_t(std::min<std::int64_t>(255, at * 256 / std::max<std::int64_t>(d->audioBytes, 1)));
    }
    if (std::memcmp(&info[x + kLameTag], "LAME", 4) == 0) {
        const std::int64_t padding =
            std::clamp<std::int64_t>(frames * d->frame - d->delay - d->samples, 0, 4095);
        putBig(&info[x + kDelayPadding],
               (std::uint64_t(std::clamp(d->delay, 0, 4095)) << 12) | std::uint64_t(padding), 3);
        putBig(&info[x + kMusicLength], std::uint64_t(total), 4);
        putBig(&info[x + kMusicCrc], d->musicCrc, 2);
        putBig(&info[x + kTagCrc], crc16(info.data(), x + kTagCrc, 0), 2);
    }
    return {Patch{0, std::move(info)}};
}

} // namespace talvira
