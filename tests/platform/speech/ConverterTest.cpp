/*
 * Feeds tones, silence and hand-picked samples through Converter and checks length, level, timing
 * and exact values of the bytes it appends. A stream is a run of process calls closed by finish,
 * which brings out what the resampler still holds; reset drops that instead. Levels are compared
 * as RMS away from the edges, since resampling disturbs the start and end of a signal. Exact
 * sample values are demanded only where the rate stays the same.
 */
#include "AudioTestSignals.h"
#include "platform/speech/base/SpeechError.h"
#include "platform/speech/output/Converter.h"

#include <gtest/gtest.h>

using namespace talvira;
using namespace talvira::test;

namespace {

// Runs frames of input through in blocks, as the engine does, and finishes the stream.
std::vector<std::uint8_t> convert(Converter& converter, const std::vector<std::int16_t>& input,
                                  int inChannels, std::size_t block = 512) {
    std::vector<std::uint8_t> out;
    const std::size_t frames = input.size() / std::size_t(inChannels);
    // The last block may be shorter: 2000 frames in blocks of 333 make six full blocks and one of
    // 2 frames.
    for (std::size_t f = 0; f < frames; f += block)
        converter.process(input.data() + f * std::size_t(inChannels), std::min(block, frames - f),
                          out);
    converter.finish(out);
    return out;
}

} // namespace

TEST(Converter, KeepsLengthAndLevelForEveryRateWidthAndChannelCount) {
    struct Case {
        int inRate, inChannels;
        PcmFormat out;
    };
    const Case cases[] = {
        {22050, 1, {22050, 16, 1}}, {22050, 1, {8000, 8, 1}},   {22050, 1, {8000, 16, 2}},
        {22050, 1, {11025, 8, 2}},  {22050, 1, {12000, 16, 1}}, {22050, 1, {16000, 8, 1}},
        {22050, 1, {24000, 16, 2}}, {22050, 1, {32000, 8, 1}},  {22050, 1, {44100, 16, 1}},
        {22050, 1, {48000, 8, 2}},  {22050, 1, {48000, 16, 2}}, {44100, 2, {22050, 16, 1}},
        {8000, 1, {48000, 16, 1}},  {48000, 2, {48000, 16, 2}}, {16000, 2, {11025, 8, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inRate << "x" << c.inChannels << " -> " << c.out.rate
                                        << "/" << c.out.bits << "/" << c.out.channels);
        Converter converter(c.inRate, c.inChannels, c.out);
        // One second of input makes the expected output length equal to the output rate, whatever
        // the input rate. The 0.2% tolerance allows 16 frames at 8000 Hz and 96 at 48000 Hz.
        const auto input = sineFrames(c.inRate, c.inChannels, c.inRate, 300.0, 0.5); // 1 s
        const auto bytes = convert(converter, input, c.inChannels);
        // A partial frame at the end would shift the channels of whatever is written after it.
        ASSERT_EQ(bytes.size() % std::size_t(c.out.bytesPerFrame()), 0u);
        const auto frames = std::int64_t(bytes.size()) / c.out.bytesPerFrame();
        EXPECT_NEAR(double(frames), c.out.rate, c.out.rate * 0.002);
        const auto samples = decodePcm(bytes, c.out);
        // Away from the edges the tone keeps its level (0.5 full scale RMS = 11585) on every
        // channel; 8-bit costs a little to quantisation.
        const auto from = std::size_t(c.out.rate / 10), to = std::size_t(c.out.rate * 9 / 10);
        for (int ch = 0; ch < c.out.channels; ++ch)
            EXPECT_NEAR(rmsOfChannel(samples, c.out.channels, ch, from, to), 11585.0, 150.0);
    }
}

TEST(Converter, PassesSamplesThroughUnchangedAtTheSameRateAndWidth) {
    // Full-scale input with no change of format must come back bit for bit, also across block
    // borders, so neither gain nor rounding may touch it.
    Converter converter(22050, 1, {22050, 16, 1});
    const auto input = sineFrames(22050, 1, 2000, 1000.0, 1.0);
    const auto bytes = convert(converter, input, 1, 333);
    ASSERT_EQ(bytes.size(), input.size() * 2);
    const auto samples = decodePcm(bytes, {22050, 16, 1});
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(samples[i], input[i]) << i;
}

TEST(Converter, EightBitIsUnsignedRoundedAndClamped) {
    Converter converter(22050, 1, {22050, 8, 1});
    // Each sample is divided by 256, rounded and moved up by 128. 127 rounds to 0 and gives 128,
    // while 129 rounds to 1 and gives 129. 32767 would round to 256 and is clamped to 255; -32000
    // is -125 steps and gives 3.
    const std::vector<std::int16_t> input = {0, 32767, -32768, 127, 129, -129, 256, -32000};
    std::vector<std::uint8_t> out;
    // No finish here: at an unchanged rate, process alone must deliver every sample.
    converter.process(input.data(), input.size(), out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{128, 255, 0, 128, 129, 127, 129, 3}));
}

TEST(Converter, AppliesGainFromTheNextBlock) {
    // One format keeps the rate and the other doubles it, so gain is checked both with and without
    // resampling.
    for (const PcmFormat out : {PcmFormat{22050, 16, 1}, PcmFormat{44100, 16, 2}}) {
        SCOPED_TRACE(out.rate);
        Converter converter(22050, 1, out);
        const auto input = sineFrames(22050, 1, 22050, 300.0, 0.8);
        std::vector<std::uint8_t> full, half, silent;
        // Each block is half a second long. The level is measured from 0.125 s to 0.25 s into each
        // output, well clear of the change of gain.
        converter.process(input.data(), 11025, full);
        converter.setGain(0.5);
        converter.process(input.data() + 11025, 11025, half);
        converter.setGain(0.0);
        converter.process(input.data(), 11025, silent);
        converter.finish(silent);
        const auto a = decodePcm(full, out), b = decodePcm(half, out), s = decodePcm(silent, out);
        const std::size_t n = std::size_t(out.rate / 4);
        // The resampler's delay carries a little of each block into the next output; compare
        // away from the joins.
        const double levelFull = rmsOfChannel(a, out.channels, 0, n / 2, n);
        const double levelHalf = rmsOfChannel(b, out.channels, 0, n / 2, n);
        // A full-scale sine has an RMS of 32767 / sqrt(2) = 23170, so 0.8 of it is 18536.
        EXPECT_NEAR(levelFull, 0.8 * 23170, 200);
        EXPECT_NEAR(levelHalf / levelFull, 0.5, 0.01);
        EXPECT_LT(rmsOfChannel(s, out.channels, 0, n / 2, n), 1.0);
    }
}

TEST(Converter, MixesStereoDownToTheMeanAndMonoUpToBothChannels) {
    // Left a tone, right silent: mono gets half the level.
    std::vector<std::int16_t> stereo = sineFrames(22050, 2, 22050, 300.0, 0.5);
    // Odd indexes are the right channel in interleaved stereo.
    for (std::size_t i = 1; i < stereo.size(); i += 2)
        stereo[i] = 0;
    Converter down(22050, 2, {22050, 16, 1});
    const auto mono = decodePcm(convert(down, stereo, 2), {22050, 16, 1});
    // The mean of v and 0 is v / 2, which halves 11585 to about 5792; adding the channels would
    // leave it at 11585.
    EXPECT_NEAR(rmsOfChannel(mono, 1, 0), 11585.0 / 2, 50);

    Converter up(16000, 1, {32000, 16, 2});
    const auto both =
        decodePcm(convert(up, sineFrames(16000, 1, 16000, 300.0, 0.5), 1), {32000, 16, 2});
    // Exact equality, since both channels must carry the very same sample even after resampling.
    for (std::size_t f = 0; f + 1 < both.size(); f += 2)
        ASSERT_EQ(both[f], both[f + 1]);
}

TEST(Converter, MapsAnInputFrameToTheOutputFrameWhereItIsHeard) {
    // Silence, then a tone from input frame onset: the tone must start in the output where
    // outputFrameFor says, within 2 ms.
    for (const PcmFormat out : {PcmFormat{8000, 16, 1}, PcmFormat{22050, 16, 1},
                                PcmFormat{44100, 8, 2}, PcmFormat{48000, 16, 1}}) {
        SCOPED_TRACE(out.rate);
        Converter converter(22050, 1, out);
        // The onset lies 0.68 s in, at output frame 5442 for 8000 Hz, so an error in the rate
        // ratio has time to grow beyond the tolerance.
        const int onset = 15000;
        auto input = sineFrames(22050, 1, 30000, 1000.0, 0.5);
        std::fill(input.begin(), input.begin() + onset, 0);
        const auto samples = decodePcm(convert(converter, input, 1, 256), out);
        std::size_t first = 0;
        // 4000 is about a quarter of the tone's peak of 16384. Only the first channel is looked
        // at.
        while (first * out.channels < samples.size() &&
               std::abs(samples[first * out.channels]) < 4000)
            ++first;
        // Asked after finish, so the mapping must still answer for a stream that has ended.
        const std::int64_t expected = converter.outputFrameFor(onset);
        EXPECT_NEAR(double(first), double(expected), out.rate * 0.002);
        // Frame 0 maps to 0 and one second of input to one second of output, so the resampler's
        // delay must not appear as an offset.
        EXPECT_EQ(converter.outputFrameFor(0), 0);
        EXPECT_EQ(converter.outputFrameFor(22050), out.rate);
    }
}

TEST(Converter, StartsAFreshStreamAfterResetOrFinish) {
    // What the resampler still held of a dropped stream must not come out in the next one.
    Converter converter(22050, 1, {48000, 16, 1});
    const auto loud = sineFrames(22050, 1, 4410, 1000.0, 0.9);
    const std::vector<std::int16_t> quiet(22050, 0);
    // Both passes share one converter, so the second also starts from a stream that the first one
    // finished.
    for (const bool viaFinish : {false, true}) {
        SCOPED_TRACE(viaFinish);
        std::vector<std::uint8_t> dropped, next;
        converter.process(loud.data(), loud.size(), dropped);
        if (viaFinish)
            converter.finish(dropped);
        else
            converter.reset();
        converter.process(quiet.data(), quiet.size(), next);
        converter.finish(next);
        // One second of silence must give 48000 frames within 48; leftovers from the dropped
        // stream would lengthen it or raise the level checked next.
        EXPECT_NEAR(double(next.size() / 2), 48000.0, 48.0);
        EXPECT_LT(rmsOfChannel(decodePcm(next, {48000, 16, 1}), 1, 0), 1.0);
    }
}

// The constructor itself must throw, so an unsupported width, channel count or a zero input rate
// is refused before any audio is processed.
TEST(Converter, RejectsFormatsItCannotProduce) {
    EXPECT_THROW(Converter(22050, 1, PcmFormat{22050, 24, 1}), SpeechError);
    EXPECT_THROW(Converter(22050, 1, PcmFormat{22050, 16, 3}), SpeechError);
    EXPECT_THROW(Converter(0, 1, PcmFormat{22050, 16, 1}), SpeechError);
}
