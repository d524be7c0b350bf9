/*
 * Plays sound files through the speak-wave-file command and checks what is heard, logged and left
 * in the controls. The command puts the chosen path into the text box, checks the file-name box
 * and starts speaking, so Speak can replay it later. Playback runs on after the command returns,
 * and the tests therefore wait for sound and then for idle before measuring. Other tests cover how
 * a file is recognised as sound and what is logged when it holds none.
 */
#include "FileWindow.h"
#include "TempDir.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace talvira;
using talvira::test::FileWindow;

TEST(SpeakWaveFile, PlaysTheChosenFileAndLeavesTheBoxCheckedForSpeakToPlayAgain) {
    FileWindow w;
    test::TempDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    test::writeSineWav(wav, 22050, 1, 16, 600, 440.0, 0.5);
    ASSERT_FALSE(w.isFileNameCheckBox.isChecked());

    w.asker.choose(wav);
    // Taken before the command, so that the duration measured later covers the whole tone.
    const std::int64_t start = w.recorder.sampleCount();
    w.speakWaveFile.menuFileSpeakWave_Click();

    EXPECT_EQ(w.log.text(), QStringLiteral("Speak .wav file\r\nГапир\r\n"));
    EXPECT_EQ(w.mainTextBox.toPlainText(), wav);
    EXPECT_TRUE(w.isFileNameCheckBox.isChecked());
    // The mask picks out one bit, whatever other flags are set.
    EXPECT_EQ(w.flags.speakFlags() & SpVoice::kIsFilename, SpVoice::kIsFilename);
    EXPECT_TRUE(w.playback.isSpeaking());
    ASSERT_TRUE(w.recorder.waitForSound(10000));
    ASSERT_TRUE(w.waitUntilIdle());
    // The tone, not the path read out: about its own length of sound.
    EXPECT_NEAR(w.recorder.soundDurationMs(start), 600, 200);

    // Speak alone plays it again, and so does the command with the box already checked.
    w.playback.SpeakBtn_Click();
    EXPECT_TRUE(w.recorder.waitForSound(10000));
    ASSERT_TRUE(w.waitUntilIdle());
    // The box is still checked from the first run; the command must leave it so and not toggle it.
    w.asker.choose(wav);
    w.speakWaveFile.menuFileSpeakWave_Click();
    EXPECT_TRUE(w.recorder.waitForSound(10000));
    ASSERT_TRUE(w.waitUntilIdle());
    // Failures are logged in either language, so both words are looked for.
    EXPECT_FALSE(w.log.text().contains(QStringLiteral("хато"))) << w.log.text().toStdString();
    EXPECT_FALSE(w.log.text().contains(QStringLiteral("Error"))) << w.log.text().toStdString();

    const FileDialogRequest& request = w.asker.requests.front();
    EXPECT_EQ(request.mode, FileDialogRequest::Mode::Open);
    EXPECT_EQ(request.flags, 6144);
    EXPECT_EQ(request.title, QStringLiteral("Wave файлни гапириш"));
    EXPECT_EQ(request.nameFilters,
              QStringList({QStringLiteral("Хамма файллар (*)"),
                           QStringLiteral("Wave файллар (*.wav)"),
                           QStringLiteral("FLAC файллар (*.flac)"),
                           QStringLiteral("Ogg Vorbis файллар (*.ogg *.oga)"),
                           QStringLiteral("Ogg Opus файллар (*.opus)"),
                           QStringLiteral("MP3 файллар (*.mp3)")}));
    EXPECT_EQ(request.filterIndex, 2);
}

TEST(SpeakWaveFile, CancelLogsNothingChangesNothingAndAppliesTheNotSpeakingState) {
    FileWindow w;
    w.mainTextBox.setPlainText(QStringLiteral("kept"));
    const int flagsBefore = w.flags.speakFlags();
    // Sets the controls as for paused speech though nothing is playing. Cancel must then clear the
    // speaking state and leave the paused one.
    w.playback.UpdateControlState(true, true); // paused speech
    w.asker.cancel();

    w.speakWaveFile.menuFileSpeakWave_Click();

    EXPECT_EQ(w.log.text(), QString());
    EXPECT_EQ(w.mainTextBox.toPlainText(), QStringLiteral("kept"));
    EXPECT_FALSE(w.isFileNameCheckBox.isChecked());
    EXPECT_EQ(w.flags.speakFlags(), flagsBefore);
    EXPECT_FALSE(w.playback.isSpeaking());
    EXPECT_TRUE(w.playback.isPaused()); // kept
    EXPECT_TRUE(w.speakWaveAction.isEnabled());
}

TEST(SpeakWaveFile, TellsASoundFileByItsFirstBytesAndAnUnreadableOneByItsName) {
    test::TempDir dir;
    struct Case {
        const char* name;
        QByteArray bytes; // empty: no such file
        bool sound;
    };
    // Contents win over the name when the file can be read: "plain.txt" starting with fLaC is
    // sound, "hello.wav" holding words is not. With no file to read the extension decides, in
    // upper case too. Arrays with zero bytes inside are given their length, which a C string would
    // cut short.
    const Case cases[] = {
        {"plain", QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16), true},
        {"plain.txt", QByteArray("fLaC\0\0\0\x22", 8), true},
        {"vorbis", QByteArray("OggS\0\x02", 6), true},
        {"tagged", QByteArray("ID3\x03\0\0\0\0\0\0", 10), true},
        // An MPEG frame's sync bits alone are no proof, except in a file named so.
        {"bare.mp3", "\xFF\xFB\x90\x64", true},
        {"bare", "\xFF\xFB\x90\x64", false},
        {"utf16.txt", QByteArray("\xFF\xFEH\0i\0", 6), false},
        {"riff-but-not-wave.wav", QByteArray("RIFF\x24\0\0\0AVI LIST", 16), false},
        {"hello.wav", "Hello, world.", false},
        {"short.wav", "RIF", false},
        {"missing.WAV", {}, true},
        {"missing.opus", {}, true},
        {"missing.xml", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty bytes mean the file is not created, so an existing but empty file cannot be
        // expressed in this table.
        const QString path = c.bytes.isEmpty()
                                 ? dir.filePath(QString::fromLatin1(c.name))
                                 : dir.writeFile(QString::fromLatin1(c.name), c.bytes);
        EXPECT_EQ(SpeakWaveFile::isSoundFile(path), c.sound);
    }
}

TEST(SpeakWaveFile, AFileWithNoSoundInItGivesOneErrorLineSayingWhy) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* why;
    };
    // Even positions get i * 7 cut to one byte, such as 14 at index 2 and 28 at index 4; odd ones
    // stay zero. The data starts 0, 0, 14, 0 and so matches no known header.
    QByteArray rawSamples(8000, '\0'); // samples with no header: what a raw recording holds
    for (int i = 0; i < rawSamples.size(); i += 2)
        rawSamples[i] = char(i * 7);
    const Case cases[] = {
        {"empty.wav", QByteArray(), "the file is empty"},
        {"empty.txt", QByteArray(), "the file is empty"},
        {"headerless.wav", rawSamples, "not a sound file"},
        {"headerless.dat", rawSamples, "not a sound file"},
        {"words.wav", QByteArray("just some words, not a sound"), "not a sound file"},
    };
    FileWindow w;
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        // Opening for writing creates the file even when there are no bytes to write, which the
        // two empty cases need.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        w.log.Clear();
        w.asker.choose(path);
        w.speakWaveFile.menuFileSpeakWave_Click();
        ASSERT_TRUE(w.waitUntilIdle());
        // The error line may arrive after the controls are idle, so it is awaited separately.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.log.text().contains(QStringLiteral("Speak Error: ")); }, 10000));
        QTest::qWait(100); // a second line, were there one, would be in by now
        const QStringList lines = w.log.text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The command logs two lines of its own before the error, as in the first test. Empty
        // parts are skipped because the closing line break would otherwise count as a fourth.
        ASSERT_EQ(lines.size(), 3) << w.log.text().toStdString();
        // Compares the start alone, so further detail may follow the reason.
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Speak Error: Cannot play %1: %2")
                                            .arg(path, QString::fromLatin1(c.why))))
            << lines[2].toStdString();
        EXPECT_FALSE(w.playback.isSpeaking());
    }
}
