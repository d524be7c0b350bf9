#include "FileWindow.h"
#include "TempDir.h"
#include "WavFiles.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

using namespace talvira;
using talvira::test::FileWindow;

namespace {

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The voice speaks to a device again, in the format selected in the list.
void expectSpeakingToTheDevice(FileWindow& w) {
    const auto device = std::dynamic_pointer_cast<SpMMAudioOut>(w.voice.AudioOutputStream());
    ASSERT_NE(device, nullptr) << "the voice still speaks into a file";
    EXPECT_EQ(device->Format()->Type(), w.FormatCB.currentData().toInt());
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
        // A name typed without an extension is used as typed.
        {"SAFT48kHz16BitStereo", "wide", 48000, 2, SF_FORMAT_PCM_16},
    };
    w.MainTxtBox.setPlainText(QStringLiteral("Hello there.\nThis goes into a file."));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ControlClicks::setListText(&w.FormatCB, QString::fromLatin1(c.format));
        w.log.Clear();
        w.boxes.shown.clear();
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        w.asker.choose(path);

        w.saveToWave.menuFileSaveToWave_Click();

        const test::WavInfo info = test::readWavInfo(path);
        ASSERT_TRUE(info.ok) << info.error.toStdString() << "\nlog:\n"
                             << w.log.text().toStdString();
        EXPECT_EQ(info.major, SF_FORMAT_WAV);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.subtype, c.subtype);
        EXPECT_GT(info.frames, c.rate / 2); // over half a second of speech
        EXPECT_GT(test::rmsOf(test::readWavSamples(path)), 300.0);

        ASSERT_EQ(w.boxes.shown.size(), 1u);
        EXPECT_EQ(w.boxes.shown[0].text, QStringLiteral("WAV файлни ёзиб булдим!"));
        EXPECT_EQ(w.boxes.shown[0].title, QStringLiteral("Файл сакланди"));
        EXPECT_EQ(w.boxes.shown[0].icon, MessageBoxes::Icon::None);
        EXPECT_TRUE(w.log.text().startsWith(QStringLiteral(".wav файлга саклаш\r\n")))
            << w.log.text().toStdString();
        EXPECT_FALSE(w.log.text().contains(QStringLiteral("хато"))) << w.log.text().toStdString();
        expectSpeakingToTheDevice(w);
    }
    EXPECT_TRUE(w.waitUntilIdle());

    const FileDialogRequest& request = w.asker.requests.front();
    EXPECT_EQ(request.mode, FileDialogRequest::Mode::Save);
    EXPECT_EQ(request.flags, 34818);
    EXPECT_EQ(request.title, QStringLiteral("Товуш файлига саклаш"));
    EXPECT_EQ(request.nameFilters, QStringList({QStringLiteral("Хамма файллар (*)"),
                                                QStringLiteral("Wave Файллар (*.wav)")}));
    EXPECT_EQ(request.filterIndex, 2);
}

TEST(SaveToWave, CancelChangesNothing) {
    FileWindow w;
    const SpStreamPtr before = w.voice.AudioOutputStream();
    w.MainTxtBox.setPlainText(QStringLiteral("Not saved."));
    w.asker.cancel();
    w.saveToWave.menuFileSaveToWave_Click();
    EXPECT_EQ(w.log.text(), QString());
    EXPECT_TRUE(w.boxes.shown.empty());
    EXPECT_EQ(w.voice.AudioOutputStream(), before);
    EXPECT_FALSE(w.playback.isSpeaking());
}

TEST(SaveToWave, AFailureIsLoggedWithoutABoxAndLeavesTheOldFileAndTheDevice) {
    FileWindow w;
    test::TempDir dir;
    const QString notAFolder = dir.writeFile(QStringLiteral("plain.txt"), "x");
    const QString existing = dir.writeFile(QStringLiteral("keep.wav"), "the old contents");
    w.MainTxtBox.setPlainText(QStringLiteral("Hello."));

    struct Case {
        const char* what;
        QString path;
        QString text; // spoken with the default flags, which include XML
        QString expectedStart;
    };
    const Case cases[] = {
        {"missing folder", dir.filePath(QStringLiteral("none/x.wav")), QStringLiteral("Hello."),
         QStringLiteral("Cannot create %1: No such file or directory")
             .arg(dir.filePath(QStringLiteral("none/x.wav")))},
        {"a file as folder", notAFolder + QStringLiteral("/x.wav"), QStringLiteral("Hello."),
         QStringLiteral("Cannot create %1/x.wav: Not a directory").arg(notAFolder)},
        {"full device", QStringLiteral("/dev/full"), QStringLiteral("Hello."),
         QStringLiteral("Cannot create /dev/full: No space left on device")},
        // Fails inside Speak, after the voice was given the file.
        {"ill-formed markup", existing, QStringLiteral("<speak>a<b hello</speak>"),
         QStringLiteral("XML error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.log.Clear();
        w.MainTxtBox.setPlainText(c.text);
        w.asker.choose(c.path);
        w.saveToWave.menuFileSaveToWave_Click();

        const QString log = w.log.text();
        const QString label = QStringLiteral("Wave файлга саклашда хато утди: ");
        EXPECT_TRUE(log.contains(label + c.expectedStart)) << log.toStdString();
        EXPECT_EQ(log.count(label), 1) << log.toStdString();
        EXPECT_TRUE(w.boxes.shown.empty());
        expectSpeakingToTheDevice(w);
    }
    {
        // A write that fails while the voice speaks into the file: the size limit lets the
        // header through and stops the audio.
        SCOPED_TRACE("write fails while speaking");
        w.log.Clear();
        w.MainTxtBox.setPlainText(QStringLiteral("This sentence is far longer than the limit."));
        w.asker.choose(existing);
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        w.saveToWave.menuFileSaveToWave_Click();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        const QString log = w.log.text();
        EXPECT_EQ(log.count(QStringLiteral("Wave файлга саклашда хато утди: ")), 1)
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("File too large"))) << log.toStdString();
        EXPECT_TRUE(w.boxes.shown.empty());
        expectSpeakingToTheDevice(w);
    }
    EXPECT_EQ(contentsOf(existing), QByteArray("the old contents"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("keep.wav"), QStringLiteral("plain.txt")}))
        << "a temporary file was left behind";

    // And later speech is heard on the device.
    w.MainTxtBox.setPlainText(QStringLiteral("Back on the speakers."));
    w.playback.SpeakBtn_Click();
    EXPECT_TRUE(w.recorder.waitForSound(10000));
    EXPECT_TRUE(w.waitUntilIdle());
}

TEST(SaveToWave, NoSelectedFormatFailsBeforeTheVoiceIsTouched) {
    FileWindow w;
    test::TempDir dir;
    const SpStreamPtr before = w.voice.AudioOutputStream();
    w.FormatCB.setCurrentIndex(-1);
    w.asker.choose(dir.filePath(QStringLiteral("x.wav")));
    w.saveToWave.menuFileSaveToWave_Click();
    EXPECT_TRUE(w.log.text().startsWith(QStringLiteral("Wave файлга саклашда хато утди: ")))
        << w.log.text().toStdString();
    EXPECT_TRUE(w.boxes.shown.empty());
    EXPECT_EQ(w.voice.AudioOutputStream(), before);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.wav"))));
}

TEST(SaveToWave, ShowsTheBusyCursorWhileItWaitsAndPutsItBackOnEveryPath) {
    FileWindow w;
    test::TempDir dir;
    // The stream's end is handled inside the wait, on every path that gets that far.
    std::vector<bool> busyAtEnd;
    QObject::connect(&w.voice, &SpVoice::streamEnded, &w.voice, [&] {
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
        w.MainTxtBox.setPlainText(c.text);
        w.asker.choose(dir.filePath(QStringLiteral("busy.wav")));
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.fileSizeLimit) {
            struct rlimit small = old;
            small.rlim_cur = c.fileSizeLimit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        w.saveToWave.menuFileSaveToWave_Click();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_EQ(w.boxes.shown.size(), c.saved ? 1u : 0u) << w.log.text().toStdString();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(std::all_of(busyAtEnd.begin(), busyAtEnd.end(), [](bool b) { return b; }));
        if (c.saved || c.fileSizeLimit) {
            EXPECT_FALSE(busyAtEnd.empty());
        }
        EXPECT_TRUE(w.waitUntilIdle());
    }
    // Cancel never gets to the wait.
    w.asker.cancel();
    w.saveToWave.menuFileSaveToWave_Click();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
