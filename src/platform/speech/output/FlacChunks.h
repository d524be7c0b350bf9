#pragma once

#include "platform/speech/output/ParallelEncoder.h"

#include <QString>
#include <utility>

namespace talvira {

// FLAC in chunks: each chunk a whole number of blocks, encoded by an encoder of its own, its
// frames renumbered to their place in the file. The file's STREAMINFO (length, frame sizes,
// the samples' MD5) is written once the last chunk is in. bitsPerSample 8 or 16.
class FlacChunks final : public ChunkCodec {
public:
    using Tags = std::vector<std::pair<QString, QString>>; // key, value; empty values left out
    FlacChunks(int rate, int channels, int bitsPerSample, Tags tags);
    ~FlacChunks() override;

    CutRule cutRule() const override;
    std::vector<std::uint8_t> header() override;
    std::unique_ptr<EncodedChunk> encode(const EncoderChunk& chunk) const override;
    void join(const EncoderChunk& chunk, std::unique_ptr<EncodedChunk> encoded,
              const ByteSink& out) override;
    std::vector<Patch> finish() override;

private:
    std::vector<std::uint8_t> streamInfo() const;

    const int m_rate, m_channels, m_bits;
    const Tags m_tags;
    struct Totals;
    std::unique_ptr<Totals> m_totals;
};

} // namespace talvira
