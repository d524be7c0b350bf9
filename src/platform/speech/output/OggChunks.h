#pragma once

#include "platform/speech/output/ParallelEncoder.h"

#include <QString>
#include <utility>

namespace talvira {

using CommentTags = std::vector<std::pair<QString, QString>>; // key, value; empty values left out

// Ogg Vorbis in chunks, joined in the silence between sentences. Each chunk's encoder starts
// and ends in that silence; the join keeps the last packet of one and the first of the next
// whose halves that lose their overlapping partner hold the least sound (nothing but the
// silence, where the pause is long enough), so their overlap is silence too. The blocks of two
// encoders do not fall on one grid: each join lengthens or shortens the pause by under a long
// block, chosen so that the shifts never add up to more than 3/4 of one, and the granule
// positions count what the decoder returns, the last one cutting the end exactly.
class OggVorbisChunks final : public ChunkCodec {
public:
    OggVorbisChunks(int rate, int channels, CommentTags tags);
    ~OggVorbisChunks() override;

    CutRule cutRule() const override;
    std::vector<std::uint8_t> header() override;
    std::unique_ptr<EncodedChunk> encode(const EncoderChunk& chunk) const override;
    void join(const EncoderChunk& chunk, std::unique_ptr<EncodedChunk> encoded,
              const ByteSink& out) override;
    std::vector<Patch> finish() override { return {}; }

private:
    struct State;
    std::unique_ptr<State> d;
};

// Ogg Opus in chunks. Opus frames are all 20 ms, so every chunk's encoder starts on the file's
// frame grid, a few frames early in the silence before its chunk; its first frames, which
// carry its start-up, are dropped, and the frames join exactly. The pre-skip is the encoder's
// look-ahead, the last granule position cuts the padding off the end.
class OggOpusChunks final : public ChunkCodec {
public:
    OggOpusChunks(int rate, int channels, CommentTags tags);
    ~OggOpusChunks() override;

    CutRule cutRule() const override;
    std::vector<std::uint8_t> header() override;
    std::unique_ptr<EncodedChunk> encode(const EncoderChunk& chunk) const override;
    void join(const EncoderChunk& chunk, std::unique_ptr<EncodedChunk> encoded,
              const ByteSink& out) override;
    std::vector<Patch> finish() override { return {}; }

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace talvira
