// A compressed file encoded in chunks on several threads against the same speech encoded by one
// encoder in one piece: real espeak-ng speech, decoded by libsndfile and by the codecs' own
// command-line decoders where they are installed.

#include "SpVoiceTestSupport.h"
#include "TempDir.h"
#include "WavFiles.h"

#include "platform/speech/output/Converter.h"
#include "platform/speech/output/ParallelEncoder.h"
#include "platform/speech/output/SpeechStreams.h"

#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvira {
namespace {

// Some forty seconds of sentences: several chunks, each join in the pause after a sentence.
QString sentences() {
    const QString sentence = QStringLiteral(
        "The river ran quietly past the old mill, and the children watched it from the bridge. ");
    QString text;
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("Part %1. ").arg(i + 1) + sentence;
    return text;
}

// The speech as the engine writes it at 22 kHz mono, at a speaking rate: the fastest rate
// leaves the shortest pauses to join in.
std::vector<std::uint8_t> speech(SpVoice& voice, int rate) {
    test::TempDir dir;
    test::VoiceEvents events{voice};
    voice.setRate(rate);
    QString text = sentences();
    if (rate > 0)
        text += text + text; // as long a time
    const QString path = test::speakToFile(voice, events, dir.filePath("speech.wav"), text,
                                           SpVoice::kAsync, 22);
    const std::vector<std::int16_t> samples = test::readWavSamples(path);
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = std::uint8_t(samples[i]);
        bytes[2 * i + 1] = std::uint8_t(std::uint16_t(samples[i]) >> 8);
    }
    return bytes;
}

std::vector<std::uint8_t> speechIn(const PcmFormat& pcm, const std::vector<std::uint8_t>& mono) {
    if (pcm == PcmFormat{22050, 16, 1})
        return mono;
    Converter converter(22050, 1, pcm);
    std::vector<std::int16_t> samples(mono.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(mono[2 * i] | (mono[2 * i + 1] << 8));
    std::vector<std::uint8_t> bytes;
    converter.process(samples.data(), samples.size(), bytes);
    converter.finish(bytes);
    return bytes;
}

void writeFile(const QString& path, int formatCode, SoundFileType type,
               const std::vector<std::uint8_t>& bytes, bool oneChunk) {
    setEncodeInOneChunk(oneChunk);
    auto stream = std::make_shared<SpFileStream>();
    stream->Format()->setType(formatCode);
    stream->setFileType(type);
    stream->setTags({QStringLiteral("Joins"), QStringLiteral("English")});
    stream->Open(path);
    // In odd portions, as the engine hands them over.
    for (std::size_t at = 0; at < bytes.size(); at += 8191)
        stream->writeBytes(bytes.data() + at, std::min<std::size_t>(8191, bytes.size() - at));
    stream->Close();
    setEncodeInOneChunk(false);
}

double levelDb(const std::vector<std::int16_t>& samples) {
    return 20.0 * std::log10(std::max(test::rmsOf(samples), 1e-9));
}

// The largest step between neighbouring samples of one channel in each block of `block` frames.
std::vector<int> stepsByBlock(const std::vector<std::int16_t>& samples, int channels,
                              std::size_t block) {
    const std::size_t frames = samples.size() / std::size_t(channels);
    std::vector<int> steps(frames / block + 1, 0);
    for (std::size_t f = 1; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const int step = std::abs(samples[f * std::size_t(channels) + std::size_t(c)] -
                                      samples[(f - 1) * std::size_t(channels) + std::size_t(c)]);
            steps[f / block] = std::max(steps[f / block], step);
        }
    return steps;
}

// The codec's own decoder, where it is installed, takes the whole file without complaint.
void expectReferenceDecoderAccepts(SoundFileType type, const QString& path) {
    QString program;
    QStringList args;
    switch (type) {
    case SoundFileType::Flac:
        program = QStringLiteral("flac"), args = QStringList{"-t", "-s", path};
        break;
    case SoundFileType::OggVorbis:
        program = QStringLiteral("oggdec"), args = QStringList{"-Q", "-o", "/dev/null", path};
        break;
    case SoundFileType::OggOpus:
        program = QStringLiteral("opusdec"), args = QStringList{"--quiet", path, "/dev/null"};
        break;
    case SoundFileType::Mp3:
        program = QStringLiteral("lame"),
        args = QStringList{"--quiet", "--decode", path, "/dev/null"};
        break;
    default:
        return;
    }
    if (QStandardPaths::findExecutable(program).isEmpty())
        return;
    // Spawned rather than through QProcess, whose child starts a thread before it runs the
    // program, which ThreadSanitizer does not allow.
    std::vector<QByteArray> bytes{program.toLocal8Bit()};
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(started, 0) << program.toStdString();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << program.toStdString() << " refused " << path.toStdString();
}

struct JoinCase {
    SoundFileType type;
    const char* name;
    int formatCode;  // 22: 22 kHz 16-bit mono, 39: 48 kHz 16-bit stereo
    int speechRate;  // the voice's Rate
    int frameLength; // the codec's frame at the file's rate, in frames
    bool lossless;
};

const JoinCase kJoinCases[] = {
    {SoundFileType::Flac, "flac", 22, 0, 4096, true},
    {SoundFileType::Flac, "flac", 39, 0, 4096, true},
    {SoundFileType::OggVorbis, "ogg", 22, 0, 1024, false},
    {SoundFileType::OggVorbis, "ogg", 39, 0, 1024, false},
    {SoundFileType::OggVorbis, "ogg", 22, 10, 1024, false},
    {SoundFileType::OggOpus, "opus", 22, 0, 480, false},
    {SoundFileType::OggOpus, "opus", 39, 0, 960, false},
    {SoundFileType::OggOpus, "opus", 22, 10, 480, false},
    {SoundFileType::Mp3, "mp3", 22, 0, 576, false},
    {SoundFileType::Mp3, "mp3", 39, 0, 1152, false},
    {SoundFileType::Mp3, "mp3", 22, 10, 576, false},
};

} // namespace

TEST(ParallelEncoding, ChunksJoinIntoOneStreamThatDecodesAsTheOneEncodersFile) {
    test::TempDir dir;
    // Spoken first, by a voice that stays while the files are written, as a window's does.
    SpVoice voice;
    std::map<int, std::vector<std::uint8_t>> spoken;
    for (const JoinCase& c : kJoinCases)
        if (!spoken.count(c.speechRate))
            spoken[c.speechRate] = speech(voice, c.speechRate);
    for (const JoinCase& c : kJoinCases) {
        SCOPED_TRACE(testing::Message() << c.name << " format " << c.formatCode << " rate "
                                        << c.speechRate);
        const PcmFormat pcm = audioFormatByCode(c.formatCode).pcm;
        const std::vector<std::uint8_t> bytes = speechIn(pcm, spoken[c.speechRate]);
        const QString whole = dir.filePath(QStringLiteral("whole-%1.%2").arg(c.formatCode).arg(c.name));
        const QString parts = dir.filePath(QStringLiteral("parts-%1.%2").arg(c.formatCode).arg(c.name));
        writeFile(whole, c.formatCode, c.type, bytes, true);
        writeFile(parts, c.formatCode, c.type, bytes, false);
        expectReferenceDecoderAccepts(c.type, parts);

        const test::WavInfo info = test::readWavInfo(parts);
        ASSERT_TRUE(info.ok) << info.error.toStdString();
        EXPECT_EQ(info.channels, pcm.channels);
        EXPECT_EQ(test::readSoundFileString(parts, SF_STR_TITLE), QStringLiteral("Joins"));
        EXPECT_EQ(test::readSoundFileString(parts, SF_STR_ARTIST), QStringLiteral("English"));
        const std::vector<std::int16_t> one = test::readWavSamples(whole);
        const std::vector<std::int16_t> many = test::readWavSamples(parts);
        const auto frames = [&](const std::vector<std::int16_t>& s) {
            return std::int64_t(s.size()) / pcm.channels;
        };
        if (c.lossless) {
            std::vector<std::int16_t> input(bytes.size() / 2);
            for (std::size_t i = 0; i < input.size(); ++i)
                input[i] = std::int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            EXPECT_TRUE(many == input);
            EXPECT_TRUE(one == input);
            // Each frame stands alone: renumbered, the chunks' frames are the one encoder's.
            QFile a(whole), b(parts);
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            EXPECT_GT(frames(many), 3 * 10 * info.rate); // several chunks
            EXPECT_TRUE(a.readAll() == b.readAll());
            continue;
        }
        EXPECT_LE(std::abs(frames(many) - frames(one)), c.frameLength);
        EXPECT_NEAR(levelDb(many), levelDb(one), 0.2);
        // A click where two chunks meet: a step in the silence the join was made in, where
        // the one encoder's file is silent, or one beyond the speech around it. The joins
        // shift the time by less than a frame.
        const std::size_t block = std::size_t(info.rate / 50);
        const std::vector<int> manySteps = stepsByBlock(many, pcm.channels, block);
        const std::vector<int> oneSteps = stepsByBlock(one, pcm.channels, block);
        const std::size_t near = std::size_t(c.frameLength) / block + 2;
        const std::size_t around = std::size_t(info.rate) / 4 / block;
        const auto loudest = [&](std::size_t b, std::size_t reach) {
            int step = 0;
            for (std::size_t n = b > reach ? b - reach : 0;
                 n < std::min(oneSteps.size(), b + reach + 1); ++n)
                step = std::max(step, oneSteps[n]);
            return step;
        };
        for (std::size_t b = 0; b < manySteps.size(); ++b) {
            const int quiet = loudest(b, near);
            const int limit = quiet <= 100 ? 300 : loudest(b, around) * 3 / 2;
            EXPECT_LE(manySteps[b], limit)
                << "block " << b << " at " << double(b * block) / info.rate << " s";
        }
    }
}

} // namespace talvira
