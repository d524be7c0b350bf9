// The output that writes into a file stream from a thread of its own: every byte reaches the
// file in the order written, through its queue of reused blocks, and a failed write of the file
// is raised by the next write or drain.

#include "FileSizeLimit.h"
#include "TempDir.h"
#include "WavFiles.h"
#include "platform/speech/output/FileOutput.h"

#include <gtest/gtest.h>

namespace talvira::test {
namespace {

std::shared_ptr<SpFileStream> openWave(const QString& path) {
    auto stream = std::make_shared<SpFileStream>();
    stream->Format()->setType(22); // 22050 Hz, 16-bit, mono
    stream->Open(path);
    return stream;
}

// Block i of n: its own length and samples, so a block lost, repeated, reordered or left with
// the bytes of the one before it shows.
std::vector<std::int16_t> blockSamples(int i) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(1000 + (i * 7919) % 30000));
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<std::int16_t>((i * 31 + static_cast<int>(k)) % 20000 - 10000);
    return samples;
}

TEST(FileOutput, EveryByteReachesTheFileInTheOrderWritten) {
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("order.wav"));
    auto stream = openWave(path);
    std::vector<std::int16_t> expected;
    {
        FileOutput output(stream);
        EXPECT_TRUE(output.abilities().writtenInPieces);
        // About 4 MB: more than may wait for the file, so writes wait and blocks are reused.
        for (int i = 0; i < 140; ++i) {
            const std::vector<std::int16_t> samples = blockSamples(i);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
            ASSERT_EQ(output.write(bytes, samples.size() * 2), samples.size() * 2);
            expected.insert(expected.end(), samples.begin(), samples.end());
        }
        EXPECT_EQ(output.writtenBytes(), static_cast<std::int64_t>(expected.size() * 2));
        EXPECT_EQ(output.playedBytes(), output.writtenBytes()) << "written counts as played";
        output.drain();
        EXPECT_EQ(stream->bytesWritten(), output.writtenBytes());
    }
    stream->Close();
    EXPECT_EQ(readWavSamples(path), expected);
}

TEST(FileOutput, AFailedWriteOfTheFileIsRaisedByTheNextWriteOrDrainAndStays) {
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("full.wav"));
    auto stream = openWave(path);
    FileOutput output(stream);
    const std::vector<std::uint8_t> block(64 * 1024, 0x11);
    std::optional<SpeechError> raised;
    {
        FileSizeLimit limit(256 * 1024);
        // The file's thread writes a little behind: the failure comes at a later write, or at
        // the drain that waits for them all.
        try {
            for (int i = 0; i < 200; ++i)
                output.write(block.data(), block.size());
            output.drain();
        } catch (const SpeechError& e) {
            raised = e;
        }
    }
    ASSERT_TRUE(raised) << "no error";
    EXPECT_EQ(raised->description(), QStringLiteral("Cannot write %1: File too large").arg(path));
    EXPECT_THROW(output.write(block.data(), block.size()), SpeechError);
    EXPECT_THROW(output.drain(), SpeechError);
}

TEST(FileOutput, AStreamThatIsNotOpenIsRefused) {
    EXPECT_THROW(FileOutput(std::make_shared<SpFileStream>()), SpeechError);
    EXPECT_THROW(FileOutput(nullptr), SpeechError);
}

} // namespace
} // namespace talvira::test
