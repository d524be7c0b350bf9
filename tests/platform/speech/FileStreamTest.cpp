/*
 * Drives SpFileStream against real files in a temporary folder and checks what reached the disk,
 * through libsndfile and in the raw bytes. The format, type and tags are set before Open; bytes
 * then go in with writeBytes or through the output that openFileOutput gives, and Close ends the
 * file. Close is also what puts the new file under its name. Before it, and after a failed write,
 * a discard or a kill, the old target must read as before and the folder must hold nothing new.
 * Failures are expected as SpeechError, whose text names the path and ends with the system's
 * reason.
 */
#include "AudioTestSignals.h"
#include "FileSizeLimit.h"
#include "TempDir.h"
#include "WavFiles.h"
#include "platform/speech/output/AudioOutput.h"
#include "platform/speech/output/Converter.h"
#include "platform/speech/output/SoundFileEncoding.h"
#include "platform/speech/output/SpeechStreams.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace talvira;
using namespace talvira::test;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file. The tests
// therefore compare with contents that are not empty, so a lost target shows as a difference.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything in the folder, hidden files included: a failed or finished stream leaves no
// temporary file behind.
QStringList entries(const QString& dir) {
    // The hidden filter matters, since a temporary file with a leading dot would otherwise escape
    // the check. The dot entries are left out so that the list can be compared with exact names.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Sets the type while the stream is still closed, because Open takes the format from it. File type
// and tags, where a test needs them, are set on the result before its Open as well.
std::shared_ptr<SpFileStream> streamWithType(int type) {
    auto stream = std::make_shared<SpFileStream>();
    stream->Format()->setType(type);
    return stream;
}

// Runs the step and passes only if it throws a SpeechError of the file kind. Start and end of the
// text are matched separately, so a caller may leave out what stands between them, as the later
// checks do with the colon after the path. An exception of another type is not caught here and
// fails the whole test.
void expectFileError(const std::function<void()>& step, const QString& start,
                     const QString& reason) {
    try {
        // Reaching the line after this one means that nothing was thrown, which has to count as a
        // failure; otherwise a step that wrongly succeeds would pass unnoticed.
        step();
        ADD_FAILURE() << "no error";
    } catch (const SpeechError& e) {
        EXPECT_EQ(e.number(), SpeechError::kFile);
        EXPECT_TRUE(e.description().startsWith(start)) << e.what();
        EXPECT_TRUE(e.description().endsWith(reason)) << e.what();
    }
}

} // namespace

// Takes a tenth of a second of tone through the converter into a wave file for each entry of the
// format table, then compares the header with the entry and the length with the bytes written.
TEST(FileStream, WritesEveryFormatWithTheHeaderLibsndfileReadsBack) {
    TempDir dir;
    for (const auto& entry : audioFormatTable()) {
        SCOPED_TRACE(entry.name);
        const QString path = dir.filePath(QString::fromLatin1(entry.name) + ".wav");
        auto stream = streamWithType(entry.code);
        stream->Open(path, 3, false);
        EXPECT_EQ(stream->openedFormat(), entry.pcm);
        // The format is fixed at Open: a later change applies to the next file only.
        stream->Format()->setType(entry.code == 22 ? 23 : 22);
        auto output = openFileOutput(stream);
        EXPECT_EQ(output->format(), entry.pcm);
        Converter converter(22050, 1, entry.pcm);
        // 2205 frames at 22050 Hz last 0.1 s, which is 44 whole periods of 440 Hz, so the mean
        // level read back is not skewed by a cut period.
        const auto tone = sineFrames(22050, 1, 2205, 440.0, 0.5);
        std::vector<std::uint8_t> bytes;
        converter.process(tone.data(), tone.size(), bytes);
        // The converter may still hold samples after process; finish appends them to the same
        // vector, so it must run before the size is taken for the write and the checks.
        converter.finish(bytes);
        EXPECT_EQ(output->write(bytes.data(), bytes.size()), bytes.size());
        EXPECT_EQ(output->writtenBytes(), std::int64_t(bytes.size()));
        EXPECT_EQ(output->playedBytes(), output->writtenBytes());
        output->drain(); // the file's writes run a little behind
        EXPECT_EQ(stream->bytesWritten(), std::int64_t(bytes.size()));
        stream->Close();
        EXPECT_FALSE(stream->isOpen());

        const WavInfo info = readWavInfo(path);
        ASSERT_TRUE(info.ok) << info.error.toStdString();
        EXPECT_EQ(info.major, SF_FORMAT_WAV);
        // A wave file keeps 8-bit samples unsigned and 16-bit ones signed, hence U8 here, while
        // the FLAC check further down expects S8.
        EXPECT_EQ(info.subtype, entry.pcm.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
        EXPECT_EQ(info.rate, entry.pcm.rate);
        EXPECT_EQ(info.channels, entry.pcm.channels);
        EXPECT_EQ(info.frames, std::int64_t(bytes.size()) / entry.pcm.bytesPerFrame());
        // A sine at half of full scale has an RMS of 0.5 * 32768 / sqrt(2), about 11585. The
        // margin of 300 leaves room for resampling and for the coarse steps of 8-bit samples.
        EXPECT_NEAR(rmsOf(readWavSamples(path)), 11585.0, 300.0);
    }
    // One file for each entry of the table, named after it. A leftover temporary file would raise
    // the count, and two entries sharing a name would lower it.
    EXPECT_EQ(entries(dir.path()).size(), 36);
}

// An output let go at once (a stream stopped midway) still puts into the file all it took:
// what was written counted as played, and its events may have gone out.
TEST(FileStream, AnOutputLetGoAtOnceStillWritesAllItTook) {
    TempDir dir;
    const QString path = dir.filePath("stopped.wav");
    auto stream = streamWithType(22);
    stream->Open(path, 3, false);
    std::int64_t taken = 0;
    {
        // No drain is called: the output is destroyed at the end of this block, right after the
        // last write, and must by then have handed on all it took. Only afterwards may the stream
        // be closed. If every write takes its whole block, that makes 400 * 4096 = 1638400 bytes,
        // or 819200 frames of two bytes.
        auto output = openFileOutput(stream);
        const std::vector<std::uint8_t> block(4096, 0x40);
        for (int i = 0; i < 400; ++i)
            taken += std::int64_t(output->write(block.data(), block.size()));
    }
    stream->Close();
    const WavInfo info = readWavInfo(path);
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    EXPECT_EQ(info.frames * 2, taken);
}

// The old file has to stay readable under its name until Close, and the new one then takes over
// its permissions as well as its name.
TEST(FileStream, ReplacesAnExistingFileOnlyWhenClosed) {
    TempDir dir;
    const QString path = dir.writeFile("speech.wav", "old contents");
    ::chmod(QFile::encodeName(path).constData(), 0640);
    auto stream = streamWithType(22);
    stream->Open(path);
    // 4410 bytes of 16-bit mono are the 2205 frames expected after Close.
    const std::vector<std::uint8_t> pcm(4410, 0);
    stream->writeBytes(pcm.data(), pcm.size());
    EXPECT_EQ(readAll(path), "old contents");
    EXPECT_EQ(entries(dir.path()), QStringList{"speech.wav"}); // the new file has no name yet
    stream->Close();
    EXPECT_EQ(readWavInfo(path).frames, 2205);
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // The mode is compared in full, so a replacement created with default permissions does not
    // pass unless those happen to be 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(dir.path()), QStringList{"speech.wav"});
}

// Destroying a stream without Close means giving the file up: the bytes already written are
// dropped and the target is not touched. Code that wants to keep its audio must therefore call
// Close itself.
TEST(FileStream, DiscardsAnUnclosedStreamAndLeavesTheTargetAsItWas) {
    TempDir dir;
    const QString path = dir.writeFile("keep.wav", "precious");
    {
        auto stream = streamWithType(38);
        stream->Open(path);
        const std::vector<std::uint8_t> pcm(960, 1);
        stream->writeBytes(pcm.data(), pcm.size());
    }
    EXPECT_EQ(readAll(path), "precious");
    EXPECT_EQ(entries(dir.path()), QStringList{"keep.wav"});
}

// Past a few megabytes the file is flushed to disk while it is written: a book's save.
TEST(FileStream, AFileFlushedWhileWrittenIsWholeWhenClosedAndGoneWhenDiscarded) {
    TempDir dir;
    const QString kept = dir.writeFile("kept.wav", "precious");
    std::vector<std::uint8_t> block(65536);
    // Only the low byte of i * 7 is kept, so the values run 0, 7, 14 and so on, and repeat after
    // 256 bytes. Neighbouring bytes differ, so data shifted by a byte shows in the comparison
    // below.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7);
    constexpr int kBlocks = 400; // 26 MB
    // The first pass closes a new file, the second drops its stream over an existing one. Both
    // write the same 26214400 bytes, so the discard is tested on a file as large as the one that
    // is kept.
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close);
        const QString path = close ? dir.filePath("book.wav") : kept;
        auto stream = streamWithType(22);
        stream->Open(path);
        for (int i = 0; i < kBlocks; ++i)
            stream->writeBytes(block.data(), block.size());
        if (close)
            stream->Close();
    }
    // Two bytes make a frame here, so 400 blocks of 65536 bytes give 13107200 frames.
    EXPECT_EQ(readWavInfo(dir.filePath("book.wav")).frames, kBlocks * 65536 / 2);
    const std::vector<std::int16_t> samples = readWavSamples(dir.filePath("book.wav"));
    ASSERT_EQ(samples.size(), std::size_t(kBlocks) * 32768);
    // Compares the last block, which starts at sample 32768 * 399 = 13074432. If bytes had been
    // lost or added on the way, in a number that does not fit the pattern, the end would no longer
    // match. The size check before it keeps the read within the vector.
    EXPECT_EQ(std::memcmp(samples.data() + 32768 * (kBlocks - 1), block.data(), block.size()), 0);
    EXPECT_EQ(readAll(kept), "precious");
    EXPECT_EQ(entries(dir.path()), (QStringList{"book.wav", "kept.wav"}));
}

// SIGKILL cannot be caught, so no destructor or handler runs in the child. An unfinished file must
// therefore vanish without the program's help, both where the target exists and where it does not.
TEST(FileStream, AProcessKilledWhileWritingLeavesNothingBesideTheTarget) {
    TempDir dir;
    const QString kept = dir.writeFile("kept.wav", "precious");
    for (const QString& target : {kept, dir.filePath("fresh.wav")}) {
        SCOPED_TRACE(target.toStdString());
        // The save runs in a child process so that its death leaves the test alive to look at the
        // folder.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only what a save does, then death without any cleaning up.
            auto stream = streamWithType(22);
            stream->Open(target);
            const std::vector<std::uint8_t> pcm(44100, 7);
            stream->writeBytes(pcm.data(), pcm.size());
            ::raise(SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        // Waiting first makes sure that the child is gone, with its files closed by the kernel,
        // before the folder is listed.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Death by the signal shows that the child got past Open and writeBytes; an exit for
        // another reason would leave the folder checks proving nothing.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"kept.wav"});
    EXPECT_EQ(readAll(kept), "precious");
}

TEST(FileStream, ReportsFoldersThatCannotHoldTheFile) {
    // Run as root, permissions stop nothing; these paths fail for anyone.
    TempDir dir;
    const QString file = dir.writeFile("plain", "x");
    struct Case {
        QString path;
        QString reason;
    };
    // In order: a folder that does not exist, a plain file used as a folder, a file system that
    // refuses new files even to root, and a target that is itself a folder. The reasons are the
    // system's own texts for these errors.
    const Case cases[] = {
        {dir.filePath("missing/folder/a.wav"), "No such file or directory"},
        {file + "/a.wav", "Not a directory"},
        {"/proc/talvira-test.wav", "No such file or directory"},
        {dir.path(), "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        SpFileStream stream;
        expectFileError([&] { stream.Open(c.path, 3, false); }, "Cannot create " + c.path + ": ",
                        c.reason);
        EXPECT_FALSE(stream.isOpen());
    }
    EXPECT_EQ(entries(dir.path()), QStringList{"plain"});
    EXPECT_EQ(readAll(file), "x");
}

TEST(FileStream, WritingToAFullDeviceFails) {
    // /dev/full is not a regular file: it is written directly, and its ENOSPC reaches the user.
    auto stream = streamWithType(22);
    // The device may refuse the bytes at the write or only when buffers are flushed, so Open,
    // writeBytes and Close share one try block and the text is only required to begin with "Cannot
    // ".
    const std::vector<std::uint8_t> pcm(44100, 0);
    try {
        stream->Open("/dev/full", 3, false);
        stream->writeBytes(pcm.data(), pcm.size());
        stream->Close();
        ADD_FAILURE() << "no error";
    } catch (const SpeechError& e) {
        EXPECT_TRUE(e.description().startsWith("Cannot ")) << e.what();
        EXPECT_TRUE(e.description().endsWith("/dev/full: No space left on device")) << e.what();
    }
    // The device must still be there: a failed save may not remove or replace a target that is not
    // a regular file.
    EXPECT_TRUE(QFileInfo("/dev/full").isReadable());
}

TEST(FileStream, AWriteErrorIsRaisedKeptForCloseAndTheTargetSurvives) {
    TempDir dir;
    const QString path = dir.writeFile("old.wav", "old audio");
    auto stream = streamWithType(22);
    stream->Open(path);
    const std::vector<std::uint8_t> pcm(65536, 0);
    {
        // The limit of 16384 bytes lies below the single write of 65536, so this write must fail.
        // It holds only within this block, and the 16-byte write and the Close after it run
        // without it. The error they raise is thus the one the stream kept, not a new one.
        FileSizeLimit limit(16384);
        expectFileError([&] { stream->writeBytes(pcm.data(), pcm.size()); },
                        "Cannot write " + path + ": ", "File too large");
    }
    // The first error stays: later writes and Close raise it again.
    expectFileError([&] { stream->writeBytes(pcm.data(), 16); }, "Cannot write " + path,
                    "File too large");
    expectFileError([&] { stream->Close(); }, "Cannot write " + path, "File too large");
    // Close throws and yet leaves the stream closed, so a caller that catches the error has
    // nothing more to release.
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(readAll(path), "old audio");
    EXPECT_EQ(entries(dir.path()), QStringList{"old.wav"});
}

// Removing the folder does not disturb the open file, so the writes succeed and the loss comes out
// when Close has to put the file in its place.
TEST(FileStream, AFolderRemovedWhileWritingFailsAtClose) {
    TempDir dir;
    const QString folder = dir.filePath("gone");
    QDir().mkpath(folder);
    auto stream = streamWithType(22);
    stream->Open(folder + "/a.wav");
    const std::vector<std::uint8_t> pcm(4410, 0);
    stream->writeBytes(pcm.data(), pcm.size());
    QDir(folder).removeRecursively();
    expectFileError([&] { stream->Close(); },
                    "Cannot write " + folder + "/a.wav: ", "No such file or directory");
    // Close must report the missing folder and not create it again.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Open takes mode 3 in the other tests; mode 0 has to be refused before anything is written. On a
// stream that was never opened a write throws, while Close does nothing, so clean-up code may call
// it without asking first.
TEST(FileStream, RefusesOtherModesAndWritesWhenNotOpen) {
    SpFileStream stream;
    EXPECT_THROW(stream.Open("/tmp/x.wav", 0, false), SpeechError);
    const std::uint8_t byte = 0;
    EXPECT_THROW(stream.writeBytes(&byte, 1), SpeechError);
    EXPECT_NO_THROW(stream.Close());
}

namespace {

// What libsndfile should report for a codec. FLAC keeps PCM samples, so its subtype depends on the
// width of the format and is left 0 to be worked out in the test; the others have one fixed
// subtype.
struct CodecCase {
    SoundFileType type;
    const char* name;
    int major, subtype; // subtype 0: the PCM one of the width
};
const CodecCase kCodecs[] = {
    {SoundFileType::Flac, "flac", SF_FORMAT_FLAC, 0},
    {SoundFileType::OggVorbis, "ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {SoundFileType::OggOpus, "opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {SoundFileType::Mp3, "mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
};

} // namespace

// Encodes one second of tone in five formats with four codecs, and checks the file by its duration
// and level, since lossy codecs do not give back the same samples.
TEST(FileStream, WritesEachCodecAtTheListsRateChannelsAndLength) {
    TempDir dir;
    // 8 kHz 8-bit mono, 22 kHz 16-bit mono, 48 kHz 16-bit stereo, 11 kHz 16-bit stereo and
    // 16 kHz 8-bit stereo: widths, channels, and rates that Opus must go up from or keeps.
    for (const int code : {4, 22, 39, 11, 17}) {
        const PcmFormat pcm = audioFormatByCode(code).pcm;
        Converter converter(22050, 1, pcm);
        const auto tone = sineFrames(22050, 1, 22050, 440.0, 0.5); // one second
        std::vector<std::uint8_t> bytes;
        converter.process(tone.data(), tone.size(), bytes);
        converter.finish(bytes);
        for (const CodecCase& codec : kCodecs) {
            SCOPED_TRACE(testing::Message() << audioFormatByCode(code).name << " " << codec.name);
            const QString path = dir.filePath(QStringLiteral("%1.%2").arg(code).arg(codec.name));
            auto stream = streamWithType(code);
            stream->setFileType(codec.type);
            stream->Open(path);
            // For 16-bit stereo a frame has 4 bytes, so a portion of 999 ends after 249 frames and
            // 3 bytes. The stream has to carry that rest over to the next write, or the samples
            // after it would be shifted.
            EXPECT_EQ(stream->openedFormat(), pcm);
            // Odd portions, as the engine hands them over, split frames and samples.
            for (std::size_t at = 0; at < bytes.size(); at += 999)
                stream->writeBytes(bytes.data() + at,
                                   std::min<std::size_t>(999, bytes.size() - at));
            EXPECT_EQ(stream->bytesWritten(), std::int64_t(bytes.size()));
            stream->Close();

            const WavInfo info = readWavInfo(path);
            ASSERT_TRUE(info.ok) << info.error.toStdString();
            EXPECT_EQ(info.major, codec.major);
            EXPECT_EQ(info.subtype, codec.subtype   ? codec.subtype
                                    : pcm.bits == 8 ? SF_FORMAT_PCM_S8
                                                    : SF_FORMAT_PCM_16);
            // Opus works only at certain rates, so its file may have a higher rate than the
            // stream's format; the other codecs must keep the rate.
            const int rate =
                codec.type == SoundFileType::OggOpus ? opusRateFor(pcm.rate) : pcm.rate;
            EXPECT_EQ(info.rate, rate);
            EXPECT_EQ(info.channels, pcm.channels);
            const double seconds =
                double(bytes.size() / std::size_t(pcm.bytesPerFrame())) / pcm.rate;
            // Compares seconds and not frames, because a raised rate changes the frame count: one
            // second at 22050 Hz becomes about 24000 Opus frames. One percent allows for padding
            // by the codec.
            EXPECT_NEAR(double(info.frames) / info.rate, seconds, seconds / 100);
            // The margin is four times that of the wave test, since lossy coding changes the level
            // a little.
            EXPECT_NEAR(rmsOf(readWavSamples(path)), 11585.0, 1200.0);
        }
    }
    // The rate goes up to the next one Opus supports, so no part of the band is lost, and a
    // supported rate such as 16000 stays as it is.
    EXPECT_EQ(opusRateFor(22050), 24000);
    EXPECT_EQ(opusRateFor(11025), 12000);
    EXPECT_EQ(opusRateFor(44100), 48000);
    EXPECT_EQ(opusRateFor(16000), 16000);
}

TEST(FileStream, ACodecsWriteErrorKeepsTheTargetAndLeavesNothingBehind) {
    TempDir dir;
    for (const CodecCase& codec : kCodecs) {
        SCOPED_TRACE(codec.name);
        const QString path = dir.writeFile(QStringLiteral("old.") + codec.name, "old audio");
        auto stream = streamWithType(39);
        stream->setFileType(codec.type);
        stream->Open(path);
        // 768000 bytes are four seconds of 48 kHz 16-bit stereo. Noise hardly compresses, so the
        // encoded file outgrows the 16384-byte limit where a tone or silence might fit. The fixed
        // seed gives the same bytes on each run, and the top byte is used because the low bits of
        // such a generator repeat quickly.
        const auto noise = [] {
            std::vector<std::uint8_t> bytes(48000 * 4 * 4);
            std::uint32_t x = 1;
            for (auto& b : bytes)
                b = std::uint8_t((x = x * 1664525u + 1013904223u) >> 24);
            return bytes;
        }();
        {
            // The codec buffers, so its writes may fail late; Close raises the failure in any
            // case.
            FileSizeLimit limit(16384);
            // A failure here is allowed but not required, so it is swallowed and merely ends the
            // loop; the Close below is what must report it. Close stays inside the limit's block
            // because it may be the first to push the codec's buffered data to the file.
            try {
                for (std::size_t at = 0; at < noise.size(); at += 4096)
                    stream->writeBytes(noise.data() + at,
                                       std::min<std::size_t>(4096, noise.size() - at));
            } catch (const SpeechError&) {
            }
            expectFileError([&] { stream->Close(); }, "Cannot write " + path + ": ",
                            "File too large");
        }
        EXPECT_FALSE(stream->isOpen());
        EXPECT_EQ(readAll(path), "old audio");
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("old.") + codec.name});
        // Clears the folder for the next codec, whose check expects to find its own file alone.
        QFile::remove(path);
    }
}

namespace {

struct ReadTags {
    QString title, artist, software, date;
};

// As libsndfile reads them back, the way a player's library does.
ReadTags readTags(const QString& path) {
    return {readSoundFileString(path, SF_STR_TITLE), readSoundFileString(path, SF_STR_ARTIST),
            readSoundFileString(path, SF_STR_SOFTWARE), readSoundFileString(path, SF_STR_DATE)};
}

} // namespace

// Runs five file types in two formats, with and without tags. Software and date are expected in
// both cases, while title and artist appear only if they were set.
TEST(FileStream, EveryTypeCarriesTheTitleTheVoiceTheSoftwareAndTheDay) {
    TempDir dir;
    const QString title = QStringLiteral("Салом, дунё: an Uzbek greeting");
    const QString artist = QStringLiteral("Uzbek (Cyrillic)");
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const SoundFileType types[] = {SoundFileType::Wave, SoundFileType::Flac,
                                   SoundFileType::OggVorbis, SoundFileType::OggOpus,
                                   SoundFileType::Mp3};
    // 22 kHz 16-bit mono and 8 kHz 8-bit mono: the wave file's bytes go in as they are.
    for (const int code : {22, 4}) {
        const PcmFormat pcm = audioFormatByCode(code).pcm;
        Converter converter(22050, 1, pcm);
        const auto tone = sineFrames(22050, 1, 11025, 440.0, 0.5);
        std::vector<std::uint8_t> bytes;
        converter.process(tone.data(), tone.size(), bytes);
        converter.finish(bytes);
        for (const SoundFileType type : types) {
            for (const bool tagged : {true, false}) {
                SCOPED_TRACE(testing::Message() << code << " type " << int(type) << " tagged "
                                                << tagged);
                // The names have no extension, so the type can come only from setFileType. Code,
                // type and flag in the name keep the files of the passes apart.
                const QString path = dir.filePath(QStringLiteral("tags-%1-%2-%3")
                                                      .arg(code)
                                                      .arg(int(type))
                                                      .arg(int(tagged)));
                auto stream = streamWithType(code);
                stream->setFileType(type);
                if (tagged)
                    stream->setTags({title, artist});
                stream->Open(path);
                stream->writeBytes(bytes.data(), bytes.size());
                stream->Close();

                const WavInfo info = readWavInfo(path);
                ASSERT_TRUE(info.ok) << info.error.toStdString();
                // 11025 frames at 22050 Hz are half a second; the check shows that the tags have
                // not cut or lengthened the audio.
                EXPECT_NEAR(double(info.frames) / info.rate, 0.5, 0.5 / 100);
                const ReadTags tags = readTags(path);
                EXPECT_EQ(tags.title, tagged ? title : QString());
                EXPECT_EQ(tags.artist, tagged ? artist : QString());
                if (type == SoundFileType::Mp3) {
                    // libsndfile reads no software from an MP3, and only the year: the
                    // tag's own frames are checked below.
                    EXPECT_EQ(tags.date, today.left(4));
                } else {
                    EXPECT_TRUE(tags.software.startsWith(QStringLiteral("Talvira 0.")))
                        << tags.software.toStdString();
                    EXPECT_EQ(tags.date, today);
                }
            }
        }
    }
}

TEST(FileStream, AnMp3sTagIsID3v23AtTheHeadInLatin1OrUtf16) {
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("tagged.mp3"));
    auto stream = streamWithType(22);
    stream->setFileType(SoundFileType::Mp3);
    stream->setTags({QStringLiteral("Уз"), QStringLiteral("Café")});
    stream->Open(path);
    const auto tone = sineFrames(22050, 1, 2205, 440.0, 0.5);
    stream->writeBytes(reinterpret_cast<const std::uint8_t*>(tone.data()), tone.size() * 2);
    stream->Close();

    const QByteArray bytes = readAll(path);
    // The three bytes after "ID3" are the major version 3, the revision 0 and the flags, none of
    // which is set.
    ASSERT_TRUE(bytes.startsWith(QByteArray("ID3\x03\x00\x00", 6)));
    // The tag's size is stored with seven bits to a byte, hence shifts by 7: bytes 0, 0, 2, 1 mean
    // 2 * 128 + 1 = 257. It does not count the header's own 10 bytes, which is why the frames
    // start at 10 and the audio at 10 + size.
    const int size = (bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9];
    const QByteArray frames = bytes.mid(10, size);
    // A frame: id, big-endian size, two flag bytes, then the text with its encoding first.
    auto frame = [&](const char* id) {
        const qsizetype at = frames.indexOf(id);
        if (at < 0)
            return QByteArray();
        // Frame sizes in version 2.3 use all eight bits of a byte, unlike the tag's size. The
        // casts to uchar keep bytes from 0x80 up from becoming negative. A missing frame gives an
        // empty array, which fails the checks below.
        const int length = (uchar(frames[at + 4]) << 24) | (uchar(frames[at + 5]) << 16) |
                           (uchar(frames[at + 6]) << 8) | uchar(frames[at + 7]);
        return frames.mid(at + 10, length);
    };
    // Encoding 1 is UTF-16 with a byte order mark. FF FE says low byte first, so U+0423 is 23 04
    // and U+0437 is 37 04: 1 + 2 + 4 = 7 bytes.
    EXPECT_EQ(frame("TIT2"), QByteArray("\x01\xFF\xFE\x23\x04\x37\x04", 7));
    // Encoding 0 is Latin-1, where é is the single byte E9. The literal is split because C, a and
    // f are hex digits and would be read as part of the \x00 escape.
    EXPECT_EQ(frame("TPE1"), QByteArray("\x00" "Caf\xE9", 5));
    EXPECT_TRUE(frame("TSSE").startsWith(QByteArray("\x00" "Talvira 0.", 11)));
    const QDate today = QDate::currentDate();
    EXPECT_EQ(frame("TYER"), QByteArray(1, '\0') + today.toString(QStringLiteral("yyyy")).toLatin1());
    // Day and month have two digits each, so 7 March is "0703". The zero byte in front is the
    // Latin-1 encoding mark.
    EXPECT_EQ(frame("TDAT"), QByteArray(1, '\0') + today.toString(QStringLiteral("ddMM")).toLatin1());
    // And the audio begins right after it.
    EXPECT_EQ(uchar(bytes[10 + size]), 0xFF);
}

TEST(FileStream, TitleIsTheFilesBaseNameOrTheTextsFirstWords) {
    struct Case {
        const char* path;
        QString text;
        QString title;
    };
    // A base name wins over the text and loses only its last extension. With no base name, as in
    // ".wav", the title comes from the text: markup removed, runs of white space made one space,
    // at most eight words and at most 60 characters. Markup that breaks off keeps the words before
    // the broken tag, and with neither name nor text the title is empty.
    const Case cases[] = {
        {"/tmp/speech.flac", QStringLiteral("Hello there."), QStringLiteral("speech")},
        {"/tmp/book.part1.mp3", QString(), QStringLiteral("book.part1")},
        {"/tmp/noext", QStringLiteral("x"), QStringLiteral("noext")},
        {"/tmp/.wav", QStringLiteral("  Hello   there,\nfriend. "),
         QStringLiteral("Hello there, friend.")},
        {"/tmp/.wav", QStringLiteral("one two three four five six seven eight nine ten"),
         QStringLiteral("one two three four five six seven eight")},
        {"/tmp/.wav", QString(100, QLatin1Char('a')), QString(60, QLatin1Char('a'))},
        {"/tmp/.wav", QStringLiteral("<speak>Салом <mark name='1'/>дунё</speak>"),
         QStringLiteral("Салом дунё")},
        {"/tmp/.wav", QStringLiteral("<speak>Broken <b markup"), QStringLiteral("Broken")},
        {"", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SoundFileTags::titleFor(QString::fromLatin1(c.path), c.text), c.title);
    }
}
