#pragma once

#include "platform/speech/output/ParallelEncoder.h"

namespace talvira {

// MP3 in chunks, joined in the silence between sentences. MP3 frames are all one length, so
// every chunk's encoder starts on the file's frame grid, at a frame chosen in the pause; the
// chunk before it is encoded a little past that frame and its frames from there on are
// dropped. A new encoder's first frame takes nothing from a bit reservoir, so the frames join
// as they are; the decoder's overlap at the join is the pause's silence on both sides. The
// file begins with an info frame (frame count, seek table, encoder delay and padding, CRCs)
// rewritten once the last chunk is in, as the one-encoder file has it.
class Mp3Chunks final : public ChunkCodec {
public:
    Mp3Chunks(int rate, int channels);
    ~Mp3Chunks() override;

    CutRule cutRule() const override;
    std::vector<std::uint8_t> header() override;
    std::unique_ptr<EncodedChunk> encode(const EncoderChunk& chunk) const override;
    void join(const EncoderChunk& chunk, std::unique_ptr<EncodedChunk> encoded,
              const ByteSink& out) override;
    std::vector<Patch> finish() override;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace talvira
