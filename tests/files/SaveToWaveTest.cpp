/*
 * Saves speech to sound files through the menu command and checks the file, the message box, the
 * log and the voice's output afterwards. A test builds a FileWindow, scripts the dialog's answer
 * and triggers the command, which returns once the save has ended, so results can be read at once.
 * The rule shared by the tests is that the voice is back on its audio device after success and
 * failure alike, and that a failed save leaves an existing file as it was. Some tests change
 * process-wide state, such as the file size limit or an environment variable, and put it back.
 */
#include "FileWindow.h"
#include "TempDir.h"
#include "WavFiles.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

using namespace talvira;
using talvira::test::FileWindow;

namespace {

// An unreadable file gives an empty array, just as an empty file does, so comparing with non-empty
// contents fails for both.
QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The voice speaks to a device again, in the format selected in the list.
void expectSpeakingToTheDevice(FileWindow& w) {
    // The cast gives null when the output is some other kind of stream, such as a file. The
    // assertion leaves this helper but not the calling test.
    const auto device = std::dynamic_pointer_cast<SpMMAudioOut>(w.voice.AudioOutputStream());
    ASSERT_NE(device, nullptr) << "the voice still speaks into a file";
    EXPECT_EQ(device->Format()->Type(), w.formatList.currentData().toInt());
}

} // namespace

TEST(SaveToWave, WritesTheSelectedFormatThenConfirmsAndGivesTheDeviceBack) {
    FileWindow w;
    test::TempDir dir;
    struct Case {
        const char* format;
        const char* name;
        int rate, channels, subtype;
    };
    const Case cases[] = {
        {"SAFT22kHz16BitMono", "start-up.wav", 22050, 1, SF_FORMAT_PCM_16},
        {"SAFT8kHz8BitMono", "narrow.wav", 8000, 1, SF_FORMAT_PCM_U8},
        {"SAFT48kHz16BitStereo", "wide.wav", 48000, 2, SF_FORMAT_PCM_16},
    };
    w.mainTextBox.setPlainText(QStringLiteral("Hello there.\nThis goes into a file."));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The format is picked before the command runs, since the selected list entry decides
        // rate, channels and sample size.
        ControlClicks::setListText(&w.formatList, QString::fromLatin1(c.format));
        w.log.Clear();
        w.boxes.shown.clear();
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        w.asker.choose(path);

        w.saveToWave.menuFileSaveToWave_Click();

        const test::WavInfo info = test::readWavInfo(path);
        // The remaining checks mean nothing without a readable file, so this stops the test and
        // prints the log to show why.
        ASSERT_TRUE(info.ok) << info.error.toStdString() << "\nlog:\n"
                             << w.log.text().toStdString();
        EXPECT_EQ(info.major, SF_FORMAT_WAV);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.subtype, c.subtype);
        // Frames count one sample per channel, so the bound holds for stereo as well: at 22050 Hz
        // it is 11025 frames.
        EXPECT_GT(info.frames, c.rate / 2); // over half a second of speech
        // A file of the right length could still be silent; the level check rules that out.
        EXPECT_GT(test::rmsOf(test::readWavSamples(path)), 300.0);

        ASSERT_EQ(w.boxes.shown.size(), 1u);
        EXPECT_EQ(w.boxes.shown[0].text, QStringLiteral("WAV файлни ёзиб булдим!"));
        EXPECT_EQ(w.boxes.shown[0].title, QStringLiteral("Файл сакланди"));
        EXPECT_EQ(w.boxes.shown[0].icon, MessageBoxes::Icon::None);
        EXPECT_TRUE(w.log.text().startsWith(QStringLiteral(".wav файлга саклаш\r\n")))
            << w.log.text().toStdString();
        // This word is part of the label that a failed save logs.
        EXPECT_FALSE(w.log.text().contains(QStringLiteral("хато"))) << w.log.text().toStdString();
        expectSpeakingToTheDevice(w);
    }
    EXPECT_TRUE(w.waitUntilIdle());

    // The first case's request; the asker has gathered one for each save.
    const FileDialogRequest& request = w.asker.requests.front();
    EXPECT_EQ(request.mode, FileDialogRequest::Mode::Save);
    EXPECT_EQ(request.flags, 34818);
    EXPECT_EQ(request.title, QStringLiteral("Товуш файлига саклаш"));
    EXPECT_EQ(
        request.nameFilters,
        QStringList(
            {QStringLiteral("Хамма файллар (*)"), QStringLiteral("Wave Файллар (*.wav)"),
             QStringLiteral("FLAC Файллар (*.flac)"), QStringLiteral("Ogg Vorbis Файллар (*.ogg)"),
             QStringLiteral("Ogg Opus Файллар (*.opus)"), QStringLiteral("MP3 Файллар (*.mp3)")}));
    EXPECT_EQ(request.filterIndex, 2);
    EXPECT_TRUE(request.addFilterExtension);
}

TEST(SaveToWave, TheChosenTypeOrTypedExtensionSetsTheCodecAndSpeakWaveFilePlaysIt) {
    FileWindow w;
    test::TempDir dir;
    w.mainTextBox.setPlainText(QStringLiteral("Hello there.\nThis goes into a file."));
    // "typed" is the name given in the dialog and "written" the file that must then exist. For
    // example "speech" with entry 3 becomes speech.flac, while "typed.mp3" with entry 3 stays MP3.
    // "typed.ogg" with entry 5 keeps its name but holds Opus, as .ogg fits both Ogg codecs. Opus
    // has no 22050 Hz mode, so those files are expected at 24000.
    struct Case {
        const char* typed;
        int filterIndex; // 0: the wave entry preselected
        const char* written;
        int major, subtype, rate;
        const char* typeName; // in the confirmation
    };
    // After start-up the format list gives 22 kHz 16-bit mono.
    const Case cases[] = {
        {"reference", 0, "reference.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 22050, "WAV"},
        {"speech", 3, "speech.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 22050, "FLAC"},
        {"speech", 4, "speech.ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, 22050, "Ogg Vorbis"},
        {"speech", 5, "speech.opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, 24000, "Ogg Opus"},
        {"speech", 6, "speech.mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 22050, "MP3"},
        // A typed extension naming a type wins over the entry chosen.
        {"typed.FLAC", 0, "typed.FLAC", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 22050, "FLAC"},
        {"typed.mp3", 3, "typed.mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 22050, "MP3"},
        {"typed.ogg", 5, "typed.ogg", SF_FORMAT_OGG, SF_FORMAT_OPUS, 24000, "Ogg Opus"},
        // All files: a bare name stays bare and is a wave file; another extension is kept.
        {"bare", 1, "bare", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 22050, "WAV"},
        {"notes.txt", 3, "notes.txt", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 22050, "FLAC"},
    };
    // Zero means not set yet. The first case, the wave file, fills it in and so has to stay first.
    double referenceSeconds = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        w.boxes.shown.clear();
        w.asker.choose(dir.filePath(QString::fromLatin1(c.typed)), c.filterIndex);
        w.saveToWave.menuFileSaveToWave_Click();
        const QString path = dir.filePath(QString::fromLatin1(c.written));
        const test::WavInfo info = test::readWavInfo(path);
        ASSERT_TRUE(info.ok) << info.error.toStdString() << "\nlog:\n"
                             << w.log.text().toStdString();
        EXPECT_EQ(info.major, c.major);
        EXPECT_EQ(info.subtype, c.subtype);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.channels, 1);
        // Seconds and not frames, because the Opus files run at another rate: one second is 24000
        // frames there and 22050 elsewhere.
        const double seconds = double(info.frames) / info.rate;
        if (referenceSeconds == 0)
            referenceSeconds = seconds;
        // One per cent of slack: a reference of 3 seconds lets the others differ by 0.03.
        EXPECT_NEAR(seconds, referenceSeconds, referenceSeconds / 100);
        // Tagged with its own name and the voice, whatever the type.
        EXPECT_EQ(test::readSoundFileString(path, SF_STR_TITLE),
                  QFileInfo(path).completeBaseName());
        EXPECT_EQ(test::readSoundFileString(path, SF_STR_ARTIST), w.voiceList.currentText());
        ASSERT_EQ(w.boxes.shown.size(), 1u);
        EXPECT_EQ(w.boxes.shown[0].text,
                  QString::fromUtf8(c.typeName) + QStringLiteral(" файлни ёзиб булдим!"));
        EXPECT_TRUE(w.waitUntilIdle());
    }
    // The written names are all different, so the count matches only if no save left an extra
    // file, hidden ones included.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), std::size(cases));

    // Each plays back through the voice as what it is, not as its path read out: as long as
    // the wave file does.
    int referenceMs = 0;
    for (const char* name :
         {"reference.wav", "speech.flac", "speech.ogg", "speech.opus", "speech.mp3"}) {
        SCOPED_TRACE(name);
        w.log.Clear();
        w.asker.choose(dir.filePath(QString::fromLatin1(name)));
        // The end of the previous playback must have died away, or it would be counted after the
        // start mark taken next.
        ASSERT_TRUE(w.recorder.waitForSilence(100));
        const std::int64_t start = w.recorder.sampleCount();
        w.speakWaveFile.menuFileSpeakWave_Click();
        // Waiting for sound first makes sure playback was heard before its end is awaited.
        ASSERT_TRUE(w.recorder.waitForSound(10000));
        ASSERT_TRUE(w.waitUntilIdle());
        const int heardMs = w.recorder.soundDurationMs(start);
        if (referenceMs == 0)
            referenceMs = heardMs;
        EXPECT_NEAR(heardMs, referenceMs, referenceMs / 10);
        // Without its first letter the word matches both "Error" and "error".
        EXPECT_FALSE(w.log.text().contains(QStringLiteral("rror"))) << w.log.text().toStdString();
    }
}

TEST(SaveToWave, AFileSavedInPiecesCarriesItsTagsOnce) {
    // Several workers speak the text's pieces at once into the one file.
    const QByteArray oldWorkers = qgetenv("TALVIRA_SAVE_WORKERS");
    qputenv("TALVIRA_SAVE_WORKERS", "4");
    FileWindow w;
    test::TempDir dir;
    QString text;
    // Forty numbered sentences, so that there is enough text to share out among the four workers.
    for (int i = 1; i <= 40; ++i)
        text += QStringLiteral("Sentence %1 is one of many. ").arg(i);
    w.mainTextBox.setPlainText(text);
    for (const char* name : {"book.wav", "book.flac", "book.mp3"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        w.asker.choose(path);
        w.saveToWave.menuFileSaveToWave_Click();
        ASSERT_TRUE(test::readWavInfo(path).ok) << w.log.text().toStdString();
        EXPECT_EQ(test::readSoundFileString(path, SF_STR_TITLE), QStringLiteral("book"));
        EXPECT_EQ(test::readSoundFileString(path, SF_STR_ARTIST), w.voiceList.currentText());
        // One tag, at the head: none came with a piece.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Lowered in case, so the marks below match however the tag names are written.
        const QByteArray bytes = file.readAll().toLower();
        // The title field's name in each container: TIT2 in ID3, INAM in a RIFF info list and
        // TITLE= in Vorbis comments.
        const QByteArray mark = QFileInfo(path).suffix() == QLatin1String("mp3")
                                    ? QByteArray("tit2")
                                    : QFileInfo(path).suffix() == QLatin1String("wav")
                                          ? QByteArray("inam")
                                          : QByteArray("title=");
        // A tag carried over from a separately spoken piece would raise the count above one.
        EXPECT_EQ(bytes.count(mark), 1);
        // An offset below 4096 means the tag stands ahead of nearly all the audio.
        EXPECT_LT(bytes.indexOf(mark), 4096);
        EXPECT_TRUE(w.waitUntilIdle());
    }
    if (oldWorkers.isNull())
        qunsetenv("TALVIRA_SAVE_WORKERS");
    else
        qputenv("TALVIRA_SAVE_WORKERS", oldWorkers);
}

TEST(SaveToWave, CancelChangesNothing) {
    FileWindow w;
    // Holding the pointer keeps the stream alive, so the comparison at the end cannot be fooled by
    // a new stream at the same address.
    const SpStreamPtr before = w.voice.AudioOutputStream();
    w.mainTextBox.setPlainText(QStringLiteral("Not saved."));
    w.asker.cancel();
    w.saveToWave.menuFileSaveToWave_Click();
    EXPECT_EQ(w.log.text(), QString());
    EXPECT_TRUE(w.boxes.shown.empty());
    EXPECT_EQ(w.voice.AudioOutputStream(), before);
    EXPECT_FALSE(w.playback.isSpeaking());
}

// The first loop goes through saves refused when the file is created and one refused by the markup
// parser; the block after it makes a write fail midway. Both keep.wav cases must leave its old
// contents in place.
TEST(SaveToWave, AFailureIsLoggedWithoutABoxAndLeavesTheOldFileAndTheDevice) {
    FileWindow w;
    test::TempDir dir;
    // A plain file, used below as if it were a folder.
    const QString notAFolder = dir.writeFile(QStringLiteral("plain.txt"), "x");
    const QString existing = dir.writeFile(QStringLiteral("keep.wav"), "the old contents");
    w.mainTextBox.setPlainText(QStringLiteral("Hello."));

    struct Case {
        const char* what;
        QString path;
        QString text; // spoken with the default flags, which include XML
        QString expectedStart;
    };
    // The long name is 150 letters of two UTF-8 bytes each, so 300 bytes and 304 with ".wav". That
    // is over the usual limit of 255 bytes, though it has just 154 characters.
    const Case cases[] = {
        {"missing folder", dir.filePath(QStringLiteral("none/x.wav")), QStringLiteral("Hello."),
         QStringLiteral("Cannot create %1: No such file or directory")
             .arg(dir.filePath(QStringLiteral("none/x.wav")))},
        {"a file as folder", notAFolder + QStringLiteral("/x.wav"), QStringLiteral("Hello."),
         QStringLiteral("Cannot create %1/x.wav: Not a directory").arg(notAFolder)},
        {"full device", QStringLiteral("/dev/full"), QStringLiteral("Hello."),
         QStringLiteral("Cannot create /dev/full: No space left on device")},
        // Names the file system refuses are told before anything is spoken. (As root no
        // permission bit refuses anything.)
        {"a name of 300 bytes", dir.filePath(QString(150, QChar(0x0443)) + ".wav"),
         QStringLiteral("Hello."),
         QStringLiteral("Cannot create %1: File name too long")
             .arg(dir.filePath(QString(150, QChar(0x0443)) + ".wav"))},
        {"a folder", dir.path(), QStringLiteral("Hello."),
         QStringLiteral("Cannot create %1: Is a directory").arg(dir.path())},
        // Fails inside Speak, after the voice was given the file.
        {"ill-formed markup", existing, QStringLiteral("<speak>a<b hello</speak>"),
         QStringLiteral("XML error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the count of one below belongs to this save alone.
        w.log.Clear();
        w.mainTextBox.setPlainText(c.text);
        // Through "all files", where a name without an extension (/dev/full) stays as it is.
        w.asker.choose(c.path, 1);
        w.saveToWave.menuFileSaveToWave_Click();

        const QString log = w.log.text();
        const QString label = QStringLiteral("Wave файлга саклашда хато утди: ");
        // The reason must follow the label directly; whatever comes after it in the line is left
        // open.
        EXPECT_TRUE(log.contains(label + c.expectedStart)) << log.toStdString();
        // A failure passes through several layers, and this makes sure it is reported once.
        EXPECT_EQ(log.count(label), 1) << log.toStdString();
        EXPECT_TRUE(w.boxes.shown.empty());
        expectSpeakingToTheDevice(w);
    }
    {
        // A write that fails while the voice speaks into the file: the size limit lets the
        // header through and stops the audio.
        SCOPED_TRACE("write fails while speaking");
        w.log.Clear();
        w.mainTextBox.setPlainText(QStringLiteral("This sentence is far longer than the limit."));
        w.asker.choose(existing);
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with "File too large" instead, so this has to come before the limit
        // is lowered.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Starts from the old limits so that just the soft one changes. A lowered hard limit could
        // not be raised again without privileges.
        struct rlimit small = old;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        w.saveToWave.menuFileSaveToWave_Click();
        // Restored straight after the command, before the checks, since the limit holds for every
        // file this process writes.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        const QString log = w.log.text();
        EXPECT_EQ(log.count(QStringLiteral("Wave файлга саклашда хато утди: ")), 1)
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("File too large"))) << log.toStdString();
        EXPECT_TRUE(w.boxes.shown.empty());
        expectSpeakingToTheDevice(w);
    }
    // Two saves above were aimed at this file, and both failed after the voice had been given an
    // output.
    EXPECT_EQ(contentsOf(existing), QByteArray("the old contents"));
    // Hidden files are listed too, so a temporary file with a leading dot would show up. The list
    // comes sorted by name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("keep.wav"), QStringLiteral("plain.txt")}))
        << "a temporary file was left behind";

    // And later speech is heard on the device.
    w.mainTextBox.setPlainText(QStringLiteral("Back on the speakers."));
    // Checks the device by ear, as it were: a restored stream pointer alone would not show that
    // sound still comes out.
    w.playback.SpeakBtn_Click();
    EXPECT_TRUE(w.recorder.waitForSound(10000));
    EXPECT_TRUE(w.waitUntilIdle());
}

TEST(SaveToWave, NoSelectedFormatFailsBeforeTheVoiceIsTouched) {
    FileWindow w;
    test::TempDir dir;
    const SpStreamPtr before = w.voice.AudioOutputStream();
    // Index -1 clears the selection, so the list has no format to offer.
    w.formatList.setCurrentIndex(-1);
    w.asker.choose(dir.filePath(QStringLiteral("x.wav")));
    w.saveToWave.menuFileSaveToWave_Click();
    EXPECT_TRUE(w.log.text().startsWith(QStringLiteral("Wave файлга саклашда хато утди: ")))
        << w.log.text().toStdString();
    EXPECT_TRUE(w.boxes.shown.empty());
    // The same stream object as before, not merely another device stream: the output was never
    // swapped.
    EXPECT_EQ(w.voice.AudioOutputStream(), before);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.wav"))));
}

// The command blocks until the save ends, so the cursor cannot be looked at from outside. A slot
// on streamEnded runs inside the wait and notes the cursor there; after the command the override
// must be gone.
TEST(SaveToWave, ShowsTheBusyCursorWhileItWaitsAndPutsItBackOnEveryPath) {
    FileWindow w;
    test::TempDir dir;
    // The stream's end is handled inside the wait, on every path that gets that far.
    std::vector<bool> busyAtEnd;
    QObject::connect(&w.voice, &SpVoice::streamEnded, &w.voice, [&] {
        // Null when no override cursor is set, hence the test before reading its shape.
        const QCursor* cursor = QGuiApplication::overrideCursor();
        busyAtEnd.push_back(cursor && cursor->shape() == Qt::WaitCursor);
    });
    struct Case {
        const char* what;
        QString text;
        rlim_t fileSizeLimit; // 0: none
        bool saved;
    };
    const Case cases[] = {
        {"saved", QStringLiteral("A short text."), 0, true},
        {"write fails while speaking",
         QStringLiteral("This sentence is far longer than the limit."), 4096, false},
        {"refused by Speak", QStringLiteral("<speak>a<b hello</speak>"), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        busyAtEnd.clear();
        w.boxes.shown.clear();
        w.mainTextBox.setPlainText(c.text);
        w.asker.choose(dir.filePath(QStringLiteral("busy.wav")));
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Zero leaves the limit alone; the 4096 of the failing case stops the audio partway.
        if (c.fileSizeLimit) {
            struct rlimit small = old;
            small.rlim_cur = c.fileSizeLimit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        w.saveToWave.menuFileSaveToWave_Click();
        // Runs for cases without a limit too, where it sets the value already in force.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_EQ(w.boxes.shown.size(), c.saved ? 1u : 0u) << w.log.text().toStdString();
        // Null means the whole stack of override cursors is empty, so each one set was also taken
        // back.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(std::all_of(busyAtEnd.begin(), busyAtEnd.end(), [](bool b) { return b; }));
        // all_of is true for an empty list, so the check above proves nothing unless a stream end
        // was seen. Text refused by Speak may never start a stream, so nothing is demanded there.
        if (c.saved || c.fileSizeLimit) {
            EXPECT_FALSE(busyAtEnd.empty());
        }
        EXPECT_TRUE(w.waitUntilIdle());
    }
    // Cancel never gets to the wait.
    w.asker.cancel();
    // With the dialog cancelled, the cursor must be untouched as well.
    w.saveToWave.menuFileSaveToWave_Click();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
