/*
 * Gives converter tests a known tone to feed in and a way to measure what comes out. Samples from
 * sineFrames go through the code under test, decodePcm brings the resulting bytes to one 16-bit
 * scale whatever their width, and rmsOfChannel reduces a stretch of one channel to a level.
 * Because of the common scale, the same expected level serves 8-bit and 16-bit output.
 */
#pragma once

#include "platform/speech/base/AudioFormat.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace talvira::test {

// A sine tone as 16-bit interleaved samples (the same on every channel).
inline std::vector<std::int16_t> sineFrames(int rate, int channels, int frames, double frequency,
                                            double amplitude, int firstFrame = 0) {
    std::vector<std::int16_t> out(std::size_t(frames) * std::size_t(channels));
    for (int i = 0; i < frames; ++i) {
        // The phase counts from firstFrame, so a tone made in successive blocks joins without a
        // jump. Amplitude must stay within 1.0, or the rounded value no longer fits 16 bits.
        const double v = amplitude * 32767.0 *
                         std::sin(2 * std::numbers::pi * frequency * double(firstFrame + i) / rate);
        for (int c = 0; c < channels; ++c)
            out[std::size_t(i * channels + c)] = std::int16_t(std::lrint(v));
    }
    return out;
}

// Output bytes back to 16-bit sample values (8-bit unsigned scaled up), interleaved.
inline std::vector<double> decodePcm(const std::vector<std::uint8_t>& bytes, const PcmFormat& f) {
    std::vector<double> out;
    // Byte 128 is silence: 0 becomes -32768 and 255 becomes 32512.
    if (f.bits == 8) {
        for (const auto b : bytes)
            out.push_back((double(b) - 128.0) * 256.0);
    } else {
        // Low byte first; an odd byte at the end is ignored.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            out.push_back(double(std::int16_t(std::uint16_t(bytes[i] | (bytes[i + 1] << 8)))));
    }
    return out;
}

inline double rmsOfChannel(const std::vector<double>& samples, int channels, int channel,
                           std::size_t fromFrame = 0, std::size_t toFrame = SIZE_MAX) {
    double sum = 0;
    std::size_t n = 0;
    // The default toFrame reaches past the data, so the sample count ends the loop; an empty range
    // yields 0.
    for (std::size_t f = fromFrame; f < toFrame && f * channels + channel < samples.size(); ++f) {
        const double v = samples[f * channels + channel];
        sum += v * v;
        ++n;
    }
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

} // namespace talvira::test
