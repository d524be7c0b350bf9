// talvira-say run as a user runs it, speaking through the real workers into real files.

#include "SayRun.h"
#include "TempDir.h"
#include "WavFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <sndfile.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace talvira::test {
namespace {

// Goes to standard input in each run that gives no other input, and so is what gets spoken when
// the arguments name no file.
const QByteArray kSentence = "Hello world, this is a test of the command line.";

// A file that cannot be opened reads as empty, the same as one with nothing in it. The signal test
// relies on this for a process whose entry in /proc is gone.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A rate of zero gives a length of zero instead of a division by zero.
double seconds(const WavInfo& info) { return info.rate ? double(info.frames) / info.rate : 0; }

// Events are stored as one JSON object a line. The newline at the end leaves an empty last piece,
// which is skipped. A line that does not parse becomes an empty object, whose type is an empty
// string.
std::vector<QJsonObject> readEvents(const QString& path) {
    std::vector<QJsonObject> events;
    for (const QByteArray& line : readFile(path).split('\n'))
        if (!line.isEmpty())
            events.push_back(QJsonDocument::fromJson(line).object());
    return events;
}

// Puts the exit code, signal and error output into one message, so a failed assertion shows how
// the run ended.
QString says(const SayRun& run) {
    return QStringLiteral("exit %1 signal %2, stderr: %3")
        .arg(run.exitCode)
        .arg(run.exitSignal)
        .arg(run.err);
}

// GoogleTest builds a new fixture for each test, so each has its own folder. Runs are given that
// folder's path, and the relative names in their arguments are looked up there afterwards through
// dir.filePath.
class SayProgram : public ::testing::Test {
protected:
    TempDir dir;
    SayRun say(QStringList args, const QByteArray& input = kSentence, bool onTerminal = false,
               std::vector<std::string> environment = {}) {
        return runSay({std::move(args), input, dir.path(), onTerminal, std::move(environment)});
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show.
    // Folders are not listed. QDir sorts by name, which lets the tests compare against a fixed
    // list.
    QStringList filesInDir() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(SayProgram, EachOptionShowsInTheSavedFile) {
    // A run with no options but its outputs gives the length and loudness that the cases below are
    // measured against.
    const SayRun plain = say({"-o", "plain.wav", "-e", "plain.jsonl"});
    ASSERT_EQ(plain.exitCode, 0) << says(plain).toStdString();
    EXPECT_TRUE(plain.err.isEmpty()) << plain.err.toStdString(); // not a terminal: no progress
    const WavInfo reference = readWavInfo(dir.filePath("plain.wav"));
    ASSERT_TRUE(reference.ok);
    EXPECT_EQ(reference.major, SF_FORMAT_WAV);
    EXPECT_EQ(reference.rate, 22050);
    EXPECT_EQ(reference.channels, 1);
    EXPECT_EQ(reference.bits(), 16);
    EXPECT_GT(seconds(reference), 1.5);
    EXPECT_LT(seconds(reference), 6.0);
    const double referenceRms = rmsOf(readWavSamples(dir.filePath("plain.wav")));
    // The voice the locale chooses raises no change of voice; another voice does.
    for (const QJsonObject& e : readEvents(dir.filePath("plain.jsonl")))
        EXPECT_NE(e["type"].toString(), QStringLiteral("VoiceChange"));

    // Each check gets the file's header and also its path, for the cases that have to read the
    // samples themselves. The lambdas refer to reference and referenceRms, which outlive the loop
    // that calls them.
    const struct {
        const char* name;
        QStringList args;
        QByteArray input;
        std::function<void(const WavInfo&, const QString& file)> check;
    } cases[] = {
        {"format", {"--format", "SAFT8kHz8BitStereo"}, kSentence,
         [&](const WavInfo& i, const QString&) {
             EXPECT_EQ(i.rate, 8000);
             EXPECT_EQ(i.channels, 2);
             EXPECT_EQ(i.bits(), 8);
             // Changing the format must not change the length of the speech by more than a
             // twentieth of a second.
             EXPECT_NEAR(seconds(i), seconds(reference), 0.05);
         }},
        {"format code", {"-f", "39"}, kSentence,
         [&](const WavInfo& i, const QString&) {
             EXPECT_EQ(i.rate, 48000);
             EXPECT_EQ(i.channels, 2);
         }},
        {"faster", {"--rate", "10"}, kSentence,
         [&](const WavInfo& i, const QString&) { EXPECT_LT(seconds(i), 0.6 * seconds(reference)); }},
        {"slower", {"--rate=-10"}, kSentence,
         [&](const WavInfo& i, const QString&) { EXPECT_GT(seconds(i), 1.6 * seconds(reference)); }},
        {"quieter", {"--volume", "25"}, kSentence,
         [&](const WavInfo&, const QString& file) {
             // Volume scales the amplitude in proportion: 25 of 100 should leave a quarter of the
             // plain run's RMS, give or take 0.03.
             EXPECT_NEAR(rmsOf(readWavSamples(file)) / referenceRms, 0.25, 0.03);
         }},
        {"silent", {"--volume", "0"}, kSentence,
         [&](const WavInfo& i, const QString& file) {
             // Silence still takes as long as the speech would have, and each sample is exactly
             // zero.
             EXPECT_NEAR(seconds(i), seconds(reference), 0.05);
             EXPECT_EQ(rmsOf(readWavSamples(file)), 0.0);
         }},
        {"punctuation", {"--punctuation"}, "One, two; three.",
         [&](const WavInfo& i, const QString&) {
             EXPECT_GT(seconds(i), 1.0); // the marks are words now: "comma", "semicolon"
         }},
        {"markup detected", {}, "<speak>Hello <break time=\"1s\"/> world.</speak>",
         [&](const WavInfo& i, const QString&) {
             // The one-second break and two short words fit between these bounds. Were the tags
             // read aloud, the speech would pass 3 s, as the next case shows.
             EXPECT_GT(seconds(i), 1.9);
             EXPECT_LT(seconds(i), 3.0);
         }},
        {"markup refused", {"--no-xml"}, "<speak>Hello <break time=\"1s\"/> world.</speak>",
         [&](const WavInfo& i, const QString&) { EXPECT_GT(seconds(i), 3.0); }},
        {"markup asked for", {"--xml"}, "  <p>Hello <break time=\"1s\"/> world.</p>",
         [&](const WavInfo& i, const QString&) { EXPECT_LT(seconds(i), 3.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = c.args;
        // The output name goes last so that args.back() finds it again below. Spaces become
        // hyphens: "format code" is saved as format-code.wav.
        args << "-o" << QStringLiteral("%1.wav").arg(QString::fromLatin1(c.name).replace(u' ', u'-'));
        const SayRun run = say(args, c.input);
        ASSERT_EQ(run.exitCode, 0) << says(run).toStdString();
        const QString file = dir.filePath(args.back());
        const WavInfo info = readWavInfo(file);
        ASSERT_TRUE(info.ok) << info.error.toStdString();
        c.check(info, file);
    }
}

// The extension is matched in any case, and one that names no known type gives a WAV. Opus has no
// 22050 Hz mode, so that file comes out at 24000.
TEST_F(SayProgram, TheExtensionChoosesTheFileType) {
    const struct {
        const char* name;
        int major;
        int subtype;
        int rate;
    } cases[] = {
        {"a.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 22050},
        {"a.ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, 22050},
        {"a.opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, 24000},
        {"a.mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 22050},
        {"a.WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 22050},
        {"a.speech", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 22050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SayRun run = say({"-q", "-o", c.name});
        ASSERT_EQ(run.exitCode, 0) << says(run).toStdString();
        const WavInfo info = readWavInfo(dir.filePath(c.name));
        ASSERT_TRUE(info.ok) << info.error.toStdString();
        EXPECT_EQ(info.major, c.major);
        EXPECT_EQ(info.subtype, c.subtype);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_GT(seconds(info), 1.5);
    }
}

TEST_F(SayProgram, VoicesAreFoundByNameNumberOrPartAndAmbiguityListsThem) {
    const SayRun list = say({"--list-voices"});
    ASSERT_EQ(list.exitCode, 0);
    const QStringList lines = list.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 100); // espeak-ng's, Flite's and Festival's
    // Finds a voice's row by its third tab-separated column, compared whole, so gmw/en does not
    // match gmw/en-US. An unknown identifier gives an empty list, and the size checks below stop
    // the test before a column is read from it.
    const auto lineOf = [&](const QString& id) {
        for (const QString& line : lines)
            if (line.section(u'\t', 2, 2) == id)
                return line.split(u'\t');
        return QStringList();
    };
    const QStringList british = lineOf("gmw/en");
    const QStringList slt = lineOf("cmu_us_slt");
    // Number, name, identifier, language, gender and age: a field the voice does not say is
    // there, empty, so the columns stay where they are.
    const QStringList kal = lineOf("kal_diphone");
    ASSERT_EQ(british.size(), 6);
    ASSERT_EQ(slt.size(), 6);
    ASSERT_EQ(kal.size(), 6);
    EXPECT_EQ(british.mid(3), QStringList({"en-gb", "Male", ""}));
    EXPECT_EQ(slt.mid(3), QStringList({"en-us", "Female", ""}));
    EXPECT_EQ(kal.mid(3), QStringList({"en-us", "Male", ""}));
    // The first case takes its number from the listing itself, so the numbers shown must be the
    // ones --voice accepts. The others use a part of a name, in lower case or cut short.
    const struct {
        QString wanted;
        QString voice;
    } found[] = {{british[0], british[1]}, {"great britain", british[1]}, {"SLT (Flite", slt[1]}};
    for (const auto& c : found) {
        SCOPED_TRACE(c.wanted.toStdString());
        const SayRun run = say({"-o", "v.wav", "-e", "v.jsonl", "--voice", c.wanted});
        ASSERT_EQ(run.exitCode, 0) << says(run).toStdString();
        const auto events = readEvents(dir.filePath("v.jsonl"));
        // The event names the voice that really spoke, which the exit code alone would not tell.
        const auto change = std::find_if(events.begin(), events.end(), [](const QJsonObject& e) {
            return e["type"].toString() == QLatin1String("VoiceChange");
        });
        ASSERT_NE(change, events.end());
        EXPECT_EQ((*change)["voice"].toString(), c.voice);
    }
    const SayRun ambiguous = say({"-o", "v2.wav", "--voice", "kal"});
    EXPECT_EQ(ambiguous.exitCode, 2);
    // Flite's two Kal voices and Festival's.
    EXPECT_TRUE(ambiguous.err.contains("cmu_us_kal\n") && ambiguous.err.contains("cmu_us_kal16") &&
                ambiguous.err.contains("kal_diphone"))
        << ambiguous.err.toStdString();
    // One line for the message and one for each of the three voices.
    EXPECT_EQ(ambiguous.err.count(u'\n'), 4) << ambiguous.err.toStdString();
    const SayRun unknown = say({"-o", "v2.wav", "--voice", "xyzzy"});
    EXPECT_EQ(unknown.exitCode, 2);
    // A name that matches nothing lists every voice after the message, hence one line more than
    // the listing has.
    EXPECT_EQ(unknown.err.count(u'\n'), lines.size() + 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("v2.wav")));
}

TEST_F(SayProgram, FailuresExitWithTheirStatusAndLeaveNoFileBehind) {
    dir.writeFile("keep.wav", "an older file");
    dir.writeFile("bad.ssml", "<speak>Hello\n <b>world</speak>");
    ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
    QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
    const struct {
        const char* name;
        QStringList args;
        // 2 is for a command line that cannot be accepted, 1 for a run that fails on its files or
        // their content.
        int status;
        const char* message;
    } cases[] = {
        {"unknown option", {"-o", "keep.wav", "--loud"}, 2, "Unknown option 'loud'"},
        {"rate", {"-o", "keep.wav", "--rate", "-11"}, 2, "-10 to 10"},
        {"volume", {"-o", "keep.wav", "--volume", "200"}, 2, "0 to 100"},
        {"format", {"-o", "keep.wav", "--format", "SAFT44kHz24BitMono"}, 2, "unknown audio format"},
        {"no output", {}, 2, "--output FILE or --output-dir"},
        {"missing input", {"-o", "keep.wav", "missing.txt"}, 1,
         "Cannot read missing.txt: No such file"},
        {"folder as input", {"-o", "keep.wav", "locked"}, 1, "Cannot read locked"},
        {"ill-formed markup", {"-o", "keep.wav", "bad.ssml"}, 1,
         "bad.ssml: XML error at line 2, column"},
        {"no such folder", {"-o", "gone/out.wav"}, 1, "gone/out.wav"},
        {"folder not writable", {"-o", "/proc/talvira.wav"}, 1, "/proc/talvira.wav"},
        {"events not writable", {"-o", "keep.wav", "-e", "gone/e.jsonl"}, 1, "gone/e.jsonl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SayRun run = say(c.args);
        EXPECT_EQ(run.exitCode, c.status) << says(run).toStdString();
        EXPECT_TRUE(run.err.startsWith("talvira-say: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
        // A refused command line prints a second line after its message, and other failures print
        // just the one.
        EXPECT_EQ(run.err.count(u'\n'), c.status == 2 ? 2 : 1) << run.err.toStdString();
        // Most cases name keep.wav as their output, so the old content must survive a failure at
        // whatever stage it comes.
        EXPECT_EQ(readFile(dir.filePath("keep.wav")), QByteArray("an older file"));
        EXPECT_EQ(filesInDir(), (QStringList{"bad.ssml", "keep.wav"}));
        EXPECT_TRUE(QDir(dir.filePath("locked")).isEmpty());
    }
}

TEST_F(SayProgram, SeveralInputsAreSavedEachThoughOneIsBad) {
    dir.writeFile("one.txt", "The first chapter.");
    dir.writeFile("bad.ssml", "<speak>Unclosed");
    dir.writeFile("three.txt", "The third chapter, a little longer than the first one.");
    // With --output-dir, the subtitle and event options take an extension instead of a file name,
    // and each input's own name supplies the rest.
    const QStringList args{"-d", "out", "-t", "flac", "-s", ".srt", "-e", ".jsonl", "--voice",
                           "gmw/en", "one.txt", "bad.ssml", "missing.txt", "three.txt"};
    // With no such folder each input fails alike, each with its line.
    const SayRun noFolder = say(args);
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_EQ(noFolder.err.count(QStringLiteral("Cannot create out/")), 3) << noFolder.err.toStdString();
    // Four inputs give four lines, three of which name the folder.
    EXPECT_EQ(noFolder.err.count(u'\n'), 4) << noFolder.err.toStdString();
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    const SayRun again = say(args);
    const QStringList complaints = again.err.split(u'\n', Qt::SkipEmptyParts);
    // The complaints come in the order of the inputs. three.txt stands after both bad ones and is
    // still saved.
    ASSERT_EQ(complaints.size(), 2) << again.err.toStdString();
    EXPECT_TRUE(complaints[0].startsWith("talvira-say: bad.ssml: XML error at line 1"));
    EXPECT_TRUE(complaints[1].contains("missing.txt"));
    // One failed input is enough for status 1, even though others were saved.
    EXPECT_EQ(again.exitCode, 1);
    // Hidden files are included and the list must match exactly, so neither a leftover nor
    // anything made from bad.ssml can go unseen.
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"one.flac", "one.jsonl", "one.srt", "three.flac", "three.jsonl",
                           "three.srt"}));
    const WavInfo one = readWavInfo(dir.filePath("out/one.flac"));
    const WavInfo three = readWavInfo(dir.filePath("out/three.flac"));
    EXPECT_EQ(one.major, SF_FORMAT_FLAC);
    EXPECT_GT(seconds(three), 1.5 * seconds(one));
    EXPECT_TRUE(readFile(dir.filePath("out/three.srt")).contains("The third chapter, a little"));
    // Each file is titled after its input, by its voice.
    for (const char* name : {"one", "three"}) {
        // libsndfile wants the format field to be zero when a file is opened for reading, hence
        // the empty braces.
        SF_INFO info{};
        SNDFILE* file =
            sf_open(dir.stdPath(QStringLiteral("out/%1.flac").arg(name)).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        // The title is the input's name without its extension. The artist is the voice's full
        // name, although the option gave its identifier. Both strings belong to the open file, so
        // they are compared before sf_close.
        EXPECT_STREQ(sf_get_string(file, SF_STR_TITLE), name);
        EXPECT_STREQ(sf_get_string(file, SF_STR_ARTIST), "English (Great Britain)");
        sf_close(file);
    }
}

TEST_F(SayProgram, AudioInTheMarkupIsFoundBesideTheInputAndAMissingOneIsSaid) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("doc"));
    // The tone lies in doc while the run is given the folder above it, so it is found only if src
    // is resolved from the input's place.
    writeSineWav(dir.filePath("doc/tone.wav"), 16000, 1, 16, 1500);
    dir.writeFile("doc/page.ssml", "<speak>Before. <audio src=\"tone.wav\">no tone</audio> "
                                   "<audio src=\"gone.wav\">Instead.</audio></speak>");
    const SayRun run = say({"-o", "page.wav", "-e", "page.jsonl", "doc/page.ssml"});
    // A missing sound is reported but does not fail the run.
    ASSERT_EQ(run.exitCode, 0) << says(run).toStdString();
    const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("talvira-say: page.ssml: ") && lines[0].contains("gone.wav"))
        << lines[0].toStdString();
    EXPECT_GT(seconds(readWavInfo(dir.filePath("page.wav"))), 2.0);
    QStringList sources;
    for (const QJsonObject& e : readEvents(dir.filePath("page.jsonl")))
        if (e["type"].toString() == QLatin1String("EnginePrivate"))
            sources << e["value"].toString();
    // Two events are expected, as many as the markup has audio elements.
    EXPECT_EQ(sources.size(), 2) << sources.join(u',').toStdString();
}

// Numbers the sentences so that no two are alike. The count sets how long a run lasts: 4000 keep
// it busy until a signal arrives, 400 let it finish.
QByteArray longText(int sentences) {
    QByteArray text;
    for (int i = 0; i < sentences; ++i)
        text += "This is sentence number " + QByteArray::number(i) +
                " of a text long enough to take the workers a while to speak. ";
    return text;
}

TEST_F(SayProgram, SignalsEndTheWorkersAndLeaveNoPartialFile) {
    dir.writeFile("book.txt", longText(4000));
    dir.writeFile("keep.wav", "an older file");
    // Ctrl+C on a terminal signals the whole foreground group, the workers too.
    const struct {
        int signalNumber;
        bool fromTerminal;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}};
    for (const auto& c : cases) {
        const int signalNumber = c.signalNumber;
        SCOPED_TRACE(signalNumber);
        SCOPED_TRACE(c.fromTerminal);
        // The workers are limited to two through the environment. When fromTerminal is set, the
        // process must lead its own group, because the signal below goes to the negative pid,
        // which means the whole group.
        RunningSay running({{"-o", "keep.wav", "-e", "book.jsonl", "-s", "book.vtt", "book.txt"},
                            {},
                            dir.path(),
                            c.fromTerminal,
                            {"TALVIRA_SAVE_WORKERS=2"}});
        // Under way once it writes its unnamed temporary files in the folder and has workers.
        const auto writesThere = [&] {
            // Each entry here is a link to an open file. An unnamed file still shows the folder it
            // was made in, so a target under dir gives it away. QDir::System is needed because
            // such a link points to no existing path and would otherwise be left out.
            const QString fds = QStringLiteral("/proc/%1/fd").arg(running.pid());
            for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System))
                if (QFile::symLinkTarget(fds + u'/' + fd).startsWith(dir.path() + u'/'))
                    return true;
            return false;
        };
        // Waits up to 20 s for both conditions, since a signal sent before the work began would
        // prove nothing about cleaning up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return writesThere() && !running.children().empty(); },
                                    20000));
        // The workers are noted before the signal, because once their parent is gone they can no
        // longer be found as its children.
        const std::vector<pid_t> workers = running.children();
        ASSERT_FALSE(workers.empty());
        ::kill(c.fromTerminal ? -running.pid() : running.pid(), signalNumber);
        const SayRun run = running.wait();
        // The process must end by the signal itself and not by an ordinary exit, so that whoever
        // started it can see the cause.
        EXPECT_EQ(run.exitSignal, signalNumber) << says(run).toStdString();
        // Neither the events nor the subtitles may appear under their names, and no temporary file
        // may remain.
        EXPECT_EQ(filesInDir(), (QStringList{"book.txt", "keep.wav"}));
        EXPECT_EQ(readFile(dir.filePath("keep.wav")), QByteArray("an older file"));
        for (pid_t worker : workers) {
            // Gone, or a zombie nobody here reaps: either way no longer running.
            const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(worker));
            // The state letter follows the command name, which stands in parentheses and may
            // contain some itself. Searching for the last one and skipping two characters lands on
            // the letter: "12 (a) Z" gives Z.
            EXPECT_TRUE(stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z")
                << worker << ": " << stat.constData();
        }
    }
}

TEST_F(SayProgram, ProgressIsDrawnOnATerminalOnly) {
    dir.writeFile("book.txt", longText(400));
    const std::vector<std::string> oneWorker{"TALVIRA_SAVE_WORKERS=1"};
    const SayRun shown = say({"-o", "book.wav", "book.txt"}, {}, true, oneWorker);
    ASSERT_EQ(shown.exitCode, 0) << says(shown).toStdString();
    // A terminal ends the line with \r\n.
    ASSERT_TRUE(shown.err.endsWith("\x1b[K\r\n")) << shown.err.toStdString();
    // Each draw returns to the start of the line with \r, so splitting there gives one piece a
    // draw. The final \r\n is taken off first, or its \n would count as a draw.
    const QStringList draws = shown.err.chopped(2).split(u'\r', Qt::SkipEmptyParts);
    ASSERT_GE(draws.size(), 2) << shown.err.toStdString();
    // Hours are optional in both times, and the dashes are allowed because an early draw may have
    // no speed or time left to show. The end of the pattern is the code that erases the rest of
    // the line, so a shorter draw leaves nothing of a longer one.
    static const QRegularExpression line(QStringLiteral(
        R"(^book\.txt +(\d+)%  (\d+:)?\d+:\d\d audio  (\d+\.\d|-)x real time  (\d+:)?(\d+:\d\d|-:--) left\x1b\[K$)"));
    // Starts below zero so that a first draw at 0% passes. After that the share may stand still
    // but not fall.
    int lastPercent = -1;
    for (const QString& draw : draws) {
        const QRegularExpressionMatch m = line.match(draw);
        ASSERT_TRUE(m.hasMatch()) << draw.toStdString();
        EXPECT_GE(m.captured(1).toInt(), lastPercent);
        lastPercent = m.captured(1).toInt();
    }
    EXPECT_EQ(lastPercent, 100);
    // The leading space matters: without it, "10:00 left" would match as well.
    EXPECT_TRUE(draws.back().contains(" 0:00 left"));

    // Even on a terminal, -q keeps the error output empty. The last run shows that without a
    // terminal no option is needed for that.
    const SayRun quiet = say({"-q", "-o", "book.wav", "book.txt"}, {}, true, oneWorker);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();
    const SayRun piped = say({"-o", "book.wav", "book.txt"}, {}, false, oneWorker);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_TRUE(piped.err.isEmpty()) << piped.err.toStdString();
}

} // namespace
} // namespace talvira::test
