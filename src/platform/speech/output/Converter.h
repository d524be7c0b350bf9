#pragma once

#include "platform/speech/base/AudioFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace talvira {

// 16-bit PCM from the synthesiser or a decoded file to an output format: volume as gain,
// soxr for the rate, then channels and width. Engine thread.
class Converter {
public:
    Converter(int inRate, int inChannels, PcmFormat out);
    ~Converter();
    void setGain(double gain); // 0..1, applied from the next process() on
    // Appends converted bytes to out.
    void process(const std::int16_t* in, std::size_t frames, std::vector<std::uint8_t>& out);
    // Flushes the resampler's tail; the converter is then ready for a new stream.
    void finish(std::vector<std::uint8_t>& out);
    // Drops what the resampler holds without producing it (after a flush of the output), so
    // the next input starts a fresh stream.
    void reset();
    // The output frame at which input frame inFrame is heard, both counted from the start of
    // the stream (construction, finish or reset).
    std::int64_t outputFrameFor(std::int64_t inFrame) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace talvira
