#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace talvira::test {

// What libsndfile reads back from a sound file's header.
struct WavInfo {
    bool ok = false;
    QString error;
    int rate = 0;
    int channels = 0;
    int major = 0;   // SF_FORMAT_WAV ...
    int subtype = 0; // SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16 ...
    std::int64_t frames = 0;
    int bits() const; // 8, 16, 24, 32 for PCM subtypes, else 0
};

// Writes a sine wave (frequency Hz, amplitude 0..1 of full scale, same signal on every channel)
// as a WAV file: bits 8 (unsigned), 16, 24 or 32 (signed PCM). Throws std::runtime_error.
void writeSineWav(const QString& path, int rate, int channels, int bits, int durationMs,
                  double frequency = 440.0, double amplitude = 0.5);
// Writes interleaved samples (full scale 1.0) as a WAV file of the given libsndfile subtype
// (SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE ...). With a channel mask (the WAVE
// speaker bits: 0x3F is 5.1) the file says where its channels stand; without one it does not.
// Throws std::runtime_error.
void writeWav(const QString& path, int rate, int channels, int subtype,
              const std::vector<double>& samples, std::uint32_t channelMask = 0);
WavInfo readWavInfo(const QString& path);
// The file's samples as 16-bit, interleaved, float files at their level; empty when it cannot
// be read.
std::vector<std::int16_t> readWavSamples(const QString& path);
// One of the file's tags as libsndfile reads it (SF_STR_TITLE ...); empty when it has none.
QString readSoundFileString(const QString& path, int kind);
// RMS of 16-bit samples.
double rmsOf(const std::vector<std::int16_t>& samples);

} // namespace talvira::test
