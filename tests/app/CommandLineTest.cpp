/*
 * Checks the command line at three depths: the parser alone, the built program run as a child
 * process, and a MainWindow handed file names inside the test process. The parser test feeds a
 * table to CommandLine::parse, while the process tests start the talvira binary and judge it by
 * exit code, output streams and recorded sound. The FileArguments fixture loads a real window over
 * test doubles for message boxes and file dialogs, then reads its log, its text and its file-name
 * flag after openFiles. Tests that listen wait for silence first, so that sound left over from
 * before is not taken for their own.
 */
#include "app/CommandLine.h"
#include "app/MainWindow.h"

#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "RecordingBoxes.h"
#include "ScriptedAsker.h"
#include "TempDir.h"
#include "WavFiles.h"
#include "resources.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvira {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, TellsOptionsOfItsOwnAndTheToolkitsFromFiles) {
    struct Case {
        std::vector<std::string> arguments; // after the program's name
        Action action;
        QStringList files;
        std::vector<std::string> toolkit; // after the program's name
        // Empty for a line that is accepted; it is compared for those rows too, so acceptance must
        // leave no refusal text behind.
        const char* refusal;
    };
    // Some rows depend on order or on a missing value. "-v" before "--help" shows the version, so
    // the first of the two decides. "--style=fusion" takes its value after the equals sign, but
    // "-reverse" takes none and is refused with one. "-platform" as the last argument lacks its
    // value, yet after "--" the same word is a file name and needs none.
    const Case cases[] = {
        {{}, Action::OpenWindow, {}, {}, ""},
        {{"a.txt", "b.wav"}, Action::OpenWindow, {"a.txt", "b.wav"}, {}, ""},
        {{"--help"}, Action::ShowHelp, {}, {}, ""},
        {{"a.txt", "-h"}, Action::ShowHelp, {}, {}, ""},
        {{"--version"}, Action::ShowVersion, {}, {}, ""},
        {{"-v", "--help"}, Action::ShowVersion, {}, {}, ""},
        // The toolkit's options with their values, in both spellings, stay the toolkit's.
        {{"-platform", "offscreen", "x.txt", "--style=fusion", "-reverse", "--session", "s1"},
         Action::OpenWindow,
         {"x.txt"},
         {"-platform", "offscreen", "--style=fusion", "-reverse", "--session", "s1"},
         ""},
        // "-" alone is a name, and after "--" everything is.
        {{"-", "--", "--help", "-platform"},
         Action::OpenWindow,
         {"-", "--help", "-platform"},
         {},
         ""},
        {{"--bogus"}, Action::Refuse, {}, {}, "unknown option '--bogus'"},
        {{"a.txt", "-x"}, Action::Refuse, {}, {}, "unknown option '-x'"},
        {{"-reverse=yes"}, Action::Refuse, {}, {}, "unknown option '-reverse=yes'"},
        {{"-platform"}, Action::Refuse, {}, {}, "option '-platform' needs a value"},
        {{"Салом.txt"}, Action::OpenWindow, {QStringLiteral("Салом.txt")}, {}, ""},
    };
    for (const Case& c : cases) {
        // The parser expects the program's name in front, as in argv, so it is put before the
        // row's arguments.
        std::vector<std::string> arguments{"talvira"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string trace;
        for (const std::string& a : arguments)
            trace += a + " ";
        SCOPED_TRACE(trace);
        const CommandLine line = CommandLine::parse(arguments);
        EXPECT_EQ(line.action(), c.action);
        EXPECT_EQ(line.refusal(), QString::fromUtf8(c.refusal));
        // For help, version and refusal the table makes no claim about files or toolkit arguments,
        // so they are not compared.
        if (c.action != Action::OpenWindow)
            continue;
        EXPECT_EQ(line.files(), c.files);
        // The program's name leads the toolkit's list as well: a line without toolkit options must
        // still give {"talvira"}, not an empty list.
        std::vector<std::string> toolkit{"talvira"};
        toolkit.insert(toolkit.end(), c.toolkit.begin(), c.toolkit.end());
        EXPECT_EQ(line.toolkitArguments(), toolkit);
    }
}

// The exit code stays -1 when the program crashes, cannot start or runs out of time, which differs
// from the 0 and 2 the tests expect.
struct ProgramRun {
    int exitCode = -1;
    QString out, err;
};

// The real program, with no display of any kind to open a window on.
ProgramRun runProgram(const QStringList& arguments) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken out of a copy of the environment, so the test process keeps its own. A run can then
    // end well only if the program answers before it needs a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    // The program is looked for beside the test binary, so the build has to put both in one
    // directory.
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/talvira"), arguments);
    ProgramRun run;
    // False covers a program that did not start as well as one still running after ten seconds.
    // The second wait lets the killed child end before QProcess is destroyed, and the caller gets
    // -1 with both streams empty.
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
        return run;
    }
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.out = QString::fromUtf8(program.readAllStandardOutput());
    run.err = QString::fromUtf8(program.readAllStandardError());
    return run;
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithoutADisplayAndOtherOptionsAreRefused) {
    const ProgramRun help = runProgram({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: talvira [OPTION]... [FILE]...\n")))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--version"))) << help.out.toStdString();
    EXPECT_EQ(help.err, QString());

    const ProgramRun version = runProgram({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
    EXPECT_EQ(version.out, QStringLiteral("talvira " TALVIRA_VERSION "\n"));

    // An unknown option, an unknown one after a file name, and a known one without its value must
    // all be refused the same way. Standard output stays empty, so whatever reads it gets nothing
    // from a refused line.
    for (const QStringList& refused : {QStringList{QStringLiteral("--bogus")},
                                       QStringList{QStringLiteral("a.txt"), QStringLiteral("-x")},
                                       QStringList{QStringLiteral("-style")}}) {
        SCOPED_TRACE(refused.join(QLatin1Char(' ')).toStdString());
        const ProgramRun run = runProgram(refused);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, QString());
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("talvira: ")));
        EXPECT_TRUE(run.err.endsWith(CommandLine::usageText())) << run.err.toStdString();
    }
}

// The window is already built when SetUp runs, and SetUp loads it. A fatal failure there keeps the
// test body from running, so the bodies use the three control pointers without checking them.
class FileArguments : public ::testing::Test {
protected:
    static void SetUpTestSuite() { talviraInitResources(); }
    void SetUp() override {
        test::PulseServer::ensure();
        ASSERT_TRUE(window.Form_Load());
        window.show();
        mainTextBox = window.findChild<QPlainTextEdit*>(QStringLiteral("MainTxtBox"));
        logBox = window.findChild<QPlainTextEdit*>(QStringLiteral("DebugTxtBox"));
        isFileName = window.findChild<QCheckBox*>(QStringLiteral("chkSpFlagIsFilename"));
        ASSERT_TRUE(mainTextBox && logBox && isFileName);
    }
    QString log() const { return logBox->toPlainText(); }
    // An enabled Stop button is the sign of speaking. The wait runs the event loop, and it returns
    // at once if speech has not begun, so a test that plays something first waits to hear it.
    bool waitUntilIdle() {
        auto* stop = window.findChild<QWidget*>(QStringLiteral("StopBtn"));
        return QTest::qWaitFor([stop] { return !stop->isEnabled(); }, 20000);
    }

    test::MonitorRecorder recorder;
    test::TempDir dir;
    test::RecordingBoxes boxes;
    test::ScriptedAsker asker;
    // Declared after the boxes and the asker because it is given their addresses: members are
    // destroyed in reverse order, so both outlive the window.
    MainWindow window{MainWindow::Seams{&boxes, &asker}};
    QPlainTextEdit* mainTextBox = nullptr;
    QPlainTextEdit* logBox = nullptr;
    QCheckBox* isFileName = nullptr;
};

TEST_F(FileArguments, ATextOrSsmlFileIsLoadedAsOpenTextLoadsIt) {
    // The file begins with a UTF-8 byte-order mark, which must not reach the text box.
    const QString ssml = dir.writeFile(QStringLiteral("speech.xml"),
                                       "\xEF\xBB\xBF<speak>Salom <mark name=\"1\"/>dunyo</speak>");
    // Its extension says nothing: a text is a text.
    const QString text = dir.writeFile(QStringLiteral("notes.wav"), "Not a sound at all.");
    window.openFiles({ssml});
    EXPECT_EQ(mainTextBox->toPlainText(),
              QStringLiteral("<speak>Salom <mark name=\"1\"/>dunyo</speak>"));
    window.openFiles({text});
    EXPECT_EQ(mainTextBox->toPlainText(), QStringLiteral("Not a sound at all."));
    EXPECT_FALSE(isFileName->isChecked());
    EXPECT_EQ(log(), QString());
    EXPECT_TRUE(asker.requests.empty()); // no dialog was asked
}

TEST_F(FileArguments, ASoundFileIsPlayedAsSpeakWaveFilePlaysIt) {
    // The name has no extension, so the file can be told for a sound only by its contents.
    const QString wav = dir.filePath(QStringLiteral("tone"));
    test::writeSineWav(wav, 22050, 1, 16, 600, 440.0, 0.5);
    ASSERT_TRUE(recorder.waitForSilence(100));
    // Counted after the silence and before the file is opened, so the duration measured at the end
    // covers this sound alone.
    const std::int64_t start = recorder.sampleCount();
    window.openFiles({wav});
    // Checked before any waiting: the log lines, the path in the text box and the ticked flag must
    // be there when openFiles returns.
    EXPECT_EQ(log(), QStringLiteral("Speak .wav file\nГапир\n"));
    EXPECT_EQ(mainTextBox->toPlainText(), wav);
    EXPECT_TRUE(isFileName->isChecked());
    ASSERT_TRUE(recorder.waitForSound(10000));
    ASSERT_TRUE(waitUntilIdle());
    // The tone was written 600 long; anything from 400 to 800 passes, which leaves room for the
    // edges of the recording.
    EXPECT_NEAR(recorder.soundDurationMs(start), 600, 200);
}

TEST_F(FileArguments, AFileThatCannotBeReadIsOneLogLineOfItsCommand) {
    const QString folder = dir.filePath(QStringLiteral("speech.flac"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString missingSound = dir.filePath(QStringLiteral("missing.wav"));
    const QString missingText = dir.filePath(QStringLiteral("missing.txt"));
    const QString before = mainTextBox->toPlainText();
    // With no contents to read, the name decides which command reports the failure: missing.wav
    // and the folder speech.flac are reported as sounds, missing.txt as a text. One failure does
    // not stop the files after it.
    window.openFiles({missingSound, folder, missingText});
    EXPECT_EQ(log(), QStringLiteral("Wave ни гапиришда хато: Cannot open %1: No such file or "
                                    "directory\n"
                                    "Wave ни гапиришда хато: Cannot open %2: Is a directory\n"
                                    "Open file: Cannot open %3: No such file or directory\n")
                         .arg(missingSound, folder, missingText))
        << log().toStdString();
    EXPECT_EQ(mainTextBox->toPlainText(), before);
    EXPECT_FALSE(isFileName->isChecked());
    EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("SpeakBtn"))->isEnabled());
}

TEST(CommandLine, TheProgramPlaysTheSoundFileItIsGiven) {
    test::PulseServer::ensure();
    test::MonitorRecorder recorder;
    test::TempDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    test::writeSineWav(wav, 22050, 1, 16, 800, 440.0, 0.5);
    ASSERT_TRUE(recorder.waitForSilence(100));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    // The value "offscreen" stands just before the sound's path, so the program must give the
    // first to the toolkit and keep the second as its file.
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/talvira"),
                  {QStringLiteral("-platform"), QStringLiteral("offscreen"), wav});
    ASSERT_TRUE(program.waitForStarted());
    // Kept rather than asserted at once, so that the program has ended and its error output is
    // complete before a failure is reported.
    const bool heard = recorder.waitForSound(20000);
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished();
    }
    EXPECT_TRUE(heard) << program.readAllStandardError().toStdString();
}

} // namespace
} // namespace talvira
