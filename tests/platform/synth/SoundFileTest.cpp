/*
 * Writes WAV files holding a tone of known level, decodes them with decodeSoundFile() and compares
 * the level of the 16-bit result with the one worked out beforehand. toneIn() builds the input,
 * decode() gathers the output, and channelLevel() measures one side of a stereo result. The first
 * test covers the sample types in mono, the second the folding of several channels to stereo.
 */
#include "platform/synth/core/SoundFile.h"

#include "TempDir.h"
#include "WavFiles.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>

using namespace talvira;

namespace {

// One over the square root of two, a drop of 3 dB.
constexpr double k3dB = 0.70710678;
constexpr int kRate = 8000;
// A tenth of a second at kRate, or 40 whole cycles of the 400 Hz tone. Whole cycles make its RMS
// the amplitude over the square root of two, with no part of a cycle to skew it.
constexpr int kFrames = 800;

struct Decoded {
    std::string error;
    int channels = 0;
    std::vector<std::int16_t> pcm;
};

// The callback may run more than once, so the samples are appended. An empty error stands for
// success in the tests below.
Decoded decode(const QString& path) {
    Decoded d;
    d.error = decodeSoundFile(path.toStdString(), [&](int, int channels, auto&& pcm) {
        d.channels = channels;
        d.pcm.insert(d.pcm.end(), pcm.begin(), pcm.end());
        return true;
    });
    return d;
}

// A 400 Hz tone of the given amplitude in channel `active` of `channels`, silence elsewhere.
std::vector<double> toneIn(int channels, int active, double amplitude) {
    // Samples are interleaved: with 6 channels, frame 1 of channel 2 lands at index 8. A cycle is
    // 20 frames long, so frame 5 hits the full amplitude exactly and the peak checks can rely on
    // it.
    std::vector<double> samples(std::size_t(kFrames * channels), 0.0);
    for (int f = 0; f < kFrames; ++f)
        samples[std::size_t(f * channels + active)] =
            amplitude * std::sin(2 * std::numbers::pi * 400 * f / kRate);
    return samples;
}

// RMS of one channel of interleaved stereo, as a fraction of full scale.
double channelLevel(const std::vector<std::int16_t>& pcm, int channel) {
    // Squares are taken as doubles and divided by the number of frames, half the samples. An empty
    // vector gives 0/0, which is not a number and fails EXPECT_NEAR.
    double sum = 0;
    for (std::size_t i = std::size_t(channel); i < pcm.size(); i += 2)
        sum += double(pcm[i]) * pcm[i];
    return std::sqrt(sum / double(pcm.size() / 2)) / 32768.0;
}

} // namespace

TEST(SoundFile, EverySampleTypeDecodesAtItsTrueLevel) {
    struct Case {
        const char* what;
        int subtype;
        double amplitude;
        double expectedPeak; // of full scale
    };
    const Case cases[] = {
        {"16-bit", SF_FORMAT_PCM_16, 0.5, 0.5},
        {"8-bit", SF_FORMAT_PCM_U8, 0.5, 0.5},
        {"24-bit", SF_FORMAT_PCM_24, 0.5, 0.5},
        {"32-bit integer", SF_FORMAT_PCM_32, 0.5, 0.5},
        {"32-bit float", SF_FORMAT_FLOAT, 0.5, 0.5},
        {"64-bit float", SF_FORMAT_DOUBLE, 0.5, 0.5},
        {"quiet float", SF_FORMAT_FLOAT, 0.01, 0.01},
        // Float samples may go past full scale; they are clipped, not wrapped or scaled down.
        {"float past full scale", SF_FORMAT_FLOAT, 1.6, 1.0},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("tone.wav"));
        test::writeWav(path, kRate, 1, c.subtype, toneIn(1, 0, c.amplitude));
        const Decoded d = decode(path);
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.channels, 1);
        ASSERT_EQ(d.pcm.size(), std::size_t(kFrames));
        int peak = 0;
        for (const auto s : d.pcm)
            peak = std::max(peak, std::abs(int(s)));
        // Clipping holds the peak of the 1.6 tone at full scale. Had it wrapped, its samples of
        // 1.29, 1.52 and 1.6 would turn into -0.71, -0.48 and -0.4, and the largest left would be
        // 0.94, outside the tolerance.
        EXPECT_NEAR(peak / 32768.0, c.expectedPeak, 0.01);
        // A clipped sine no longer has the RMS of a sine, so the loud case stops at its peak. For
        // the quiet case this check matters most: its tolerance of 0.0002 shrinks with the
        // amplitude, while the 0.01 allowed on the peak is as large as the tone itself.
        if (c.amplitude <= 1.0) {
            EXPECT_NEAR(test::rmsOf(d.pcm) / 32768.0, c.amplitude / std::sqrt(2.0),
                        c.amplitude * 0.02);
        }
    }
}

TEST(SoundFile, MoreThanTwoChannelsFoldToStereoAtTheFilesLevelByWhereEachStands) {
    using G = std::pair<double, double>; // left, right weight of each channel before the mean
    // One speaker layout: gains holds a pair for each channel in file order, and its size is the
    // channel count of the file written.
    struct Layout {
        const char* what;
        std::uint32_t mask; // 0: none, the WAVE order
        std::vector<G> gains;
        int subtype = SF_FORMAT_PCM_16;
    };
    const G front{1, 0}, frontR{0, 1}, centre{k3dB, k3dB}, none{0, 0}, surround{k3dB, 0},
        surroundR{0, k3dB};
    // The quad and side layouts differ from what the WAVE order gives for their channel
    // counts: only the file's own mask can place them.
    const Layout layouts[] = {
        {"5.1 in the WAVE order", 0, {front, frontR, centre, none, surround, surroundR}},
        {"5.1 by its mask", 0x3F, {front, frontR, centre, none, surround, surroundR}},
        {"5.1 with side surrounds by its mask",
         0x60F,
         {front, frontR, centre, none, surround, surroundR}},
        {"quad by its mask", 0x33, {front, frontR, surround, surroundR}},
        {"7.1 by its mask",
         0x63F,
         {front, frontR, centre, none, surround, surroundR, surround, surroundR}},
        {"3.0 in the WAVE order, float", 0, {front, frontR, centre}, SF_FORMAT_FLOAT},
        {"3.1 with an unnamed channel", 0x07 | 0x10000000, {front, frontR, centre, centre}},
    };
    constexpr double kTone = 0.5;
    const double toneLevel = kTone / std::sqrt(2.0);
    test::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("layout.wav"));
    for (const Layout& layout : layouts) {
        const int channels = int(layout.gains.size());
        // The divisors of the weighted mean. For 5.1 each side adds up to 1 + 0.707 + 0.707 =
        // 2.414; for quad it is 1.707.
        double leftSum = 0, rightSum = 0;
        for (const G& g : layout.gains) {
            leftSum += g.first;
            rightSum += g.second;
        }
        // Each side is the weighted mean of the channels feeding it.
        for (int active = 0; active < channels; ++active) {
            SCOPED_TRACE(std::string(layout.what) + ", signal in channel " +
                         std::to_string(active));
            test::writeWav(path, kRate, channels, layout.subtype, toneIn(channels, active, kTone),
                           layout.mask);
            const Decoded d = decode(path);
            ASSERT_EQ(d.error, "");
            ASSERT_EQ(d.channels, 2);
            ASSERT_EQ(d.pcm.size(), std::size_t(kFrames * 2));
            EXPECT_NEAR(channelLevel(d.pcm, 0), layout.gains[active].first / leftSum * toneLevel,
                        0.005);
            EXPECT_NEAR(channelLevel(d.pcm, 1),
                        layout.gains[active].second / rightSum * toneLevel, 0.005);
        }
        // The same sound in every channel keeps its level and its peak: a sum of them clipped.
        SCOPED_TRACE(std::string(layout.what) + ", the same tone in every channel");
        std::vector<double> everywhere(std::size_t(kFrames * channels), 0.0);
        // Each pass fills only the slots of its own channel, so adding the passes up interleaves
        // them without mixing.
        for (int c = 0; c < channels; ++c) {
            const auto one = toneIn(channels, c, kTone);
            for (std::size_t i = 0; i < one.size(); ++i)
                everywhere[i] += one[i];
        }
        test::writeWav(path, kRate, channels, layout.subtype, everywhere, layout.mask);
        const Decoded d = decode(path);
        ASSERT_EQ(d.error, "");
        // The weights cancel against their sum, so the level stays that of one channel. Without
        // the division, 5.1 would reach 2.414 * 0.5 = 1.2 of full scale.
        EXPECT_NEAR(channelLevel(d.pcm, 0), toneLevel, 0.005);
        EXPECT_NEAR(channelLevel(d.pcm, 1), toneLevel, 0.005);
        int peak = 0;
        for (const auto s : d.pcm)
            peak = std::max(peak, std::abs(int(s)));
        EXPECT_NEAR(peak / 32768.0, kTone, 0.01);
    }
}
