// The events file and the subtitles of fixed texts against the audio written beside them.

#include "SayRun.h"
#include "TempDir.h"
#include "WavFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace talvira::test {
namespace {

// Several pieces for the parallel save, pauses after commas and sentences, and one sentence
// too long for a cue.
const QString kProse = QStringLiteral(
    "The lighthouse keeper climbed the stairs at dusk. Below him, the sea was calm. "
    "He lit the lamp, wound the clockwork, and watched the beam sweep across the water, "
    "across the rocks, and across the little harbour where the fishing boats were tied up "
    "for the night. Far away, a ship answered with its horn. He wrote the time in his log. "
    "Then, with the wind rising, he sat down to wait for morning. The night was long, but "
    "the light never failed. At six, the sun came up over the hills, and he put out the lamp.");

// The sample rate the times are checked against. With 2 bytes per sample, byte 44100 is frame
// 22050, at 1000 ms.
constexpr int kRate = 22050;

// One line of the events file. all keeps the whole object for fields that only some checks read,
// such as phone, name and id.
struct Event {
    QString type;
    double ms = 0;
    qint64 byte = 0;
    qint64 character = 0;
    qint64 length = 0;
    QJsonObject all;
};

std::vector<Event> readEvents(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<Event> events;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        for (const char* key : {"type", "time_ms", "byte", "char"})
            EXPECT_TRUE(o.contains(QLatin1String(key))) << key << " in " << line.constData();
        // A missing length reads as 0. A line that fails to parse still adds an event of zeros,
        // because the checks above don't leave the function.
        events.push_back({o["type"].toString(), o["time_ms"].toDouble(),
                          qint64(o["byte"].toDouble()), qint64(o["char"].toDouble()),
                          qint64(o["length"].toDouble()), o});
    }
    return events;
}

// Where each word's sound starts: its first phoneme that is not silence.
std::vector<double> wordSounds(const std::vector<Event>& events) {
    std::vector<double> sounds;
    bool awaiting = false;
    for (const Event& e : events) {
        if (e.type == QLatin1String("Word")) {
            // The event's own time stands until a sounding phoneme follows. With a Word at 100,
            // phoneme 0 at 100 and phoneme 7 at 140, the entry becomes 140; if the next Word comes
            // first, it stays 100. Either way there is one entry per Word.
            sounds.push_back(e.ms);
            awaiting = true;
        } else if (awaiting && e.type == QLatin1String("Phoneme") && e.all["phone"].toInt() != 0) {
            sounds.back() = e.ms;
            awaiting = false;
        }
    }
    return sounds;
}

struct Cue {
    double startMs;
    double endMs;
    QStringList lines;
};

// Takes the comma of SubRip and the point of WebVTT alike: 00:01:02,500 splits into 0, 1, 2 and
// 500 and gives 62500. It needs all four parts.
double clockMs(const QString& clock) {
    const QStringList parts = clock.split(QRegularExpression(QStringLiteral("[:.,]")));
    return ((parts[0].toInt() * 60 + parts[1].toInt()) * 60 + parts[2].toInt()) * 1000.0 +
           parts[3].toInt();
}

std::vector<Cue> readCues(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    static const QRegularExpression timing(
        QStringLiteral(R"(^(\d\d:\d\d:\d\d[.,]\d\d\d) --> (\d\d:\d\d:\d\d[.,]\d\d\d)$)"));
    std::vector<Cue> cues;
    for (const QString& block : QString::fromUtf8(file.readAll()).split(QStringLiteral("\n\n"),
                                                                      Qt::SkipEmptyParts)) {
        // A cue is a number line, a timing line and then its text, so it has at least three lines.
        QStringList lines = block.split(u'\n');
        if (lines.size() < 3)
            continue; // the WEBVTT header
        const QRegularExpressionMatch m = timing.match(lines[1]);
        EXPECT_TRUE(m.hasMatch()) << lines[1].toStdString();
        cues.push_back({clockMs(m.captured(1)), clockMs(m.captured(2)), lines.mid(2)});
    }
    return cues;
}

class SayTimings : public ::testing::Test {
protected:
    TempDir dir;
    // Runs in dir, so relative names in args are created there. A failed ASSERT leaves only say
    // itself, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test.
    void say(const QString& text, const QStringList& args) {
        const SayRun run = runSay({args, text.toUtf8(), dir.path(), false, {}});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
};

TEST_F(SayTimings, EventsAreWhereTheirAudioIsAndNameTheirText) {
    ASSERT_NO_FATAL_FAILURE(say(kProse, {"-o", "p.wav", "-e", "p.jsonl"}));
    const std::vector<Event> events = readEvents(dir.filePath("p.jsonl"));
    const WavInfo info = readWavInfo(dir.filePath("p.wav"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().type, QStringLiteral("StartStream"));
    EXPECT_EQ(events.back().type, QStringLiteral("EndStream"));
    EXPECT_EQ(events.back().byte, info.frames * 2);
    QStringList types;
    // Starting at -1 lets a first word at character 0 pass the strict comparison below.
    qint64 lastByte = 0, lastWord = -1;
    const QStringList words = kProse.split(QRegularExpression(QStringLiteral("[^A-Za-z]+")),
                                           Qt::SkipEmptyParts);
    qsizetype nextWord = 0, wordEvents = 0;
    for (const Event& e : events) {
        if (!types.contains(e.type))
            types << e.type;
        EXPECT_GE(e.byte, lastByte);
        lastByte = e.byte;
        // A time to the sample: the byte's frame at the file's rate.
        EXPECT_NEAR(e.ms, double(e.byte / 2) * 1000.0 / kRate, 0.0005);
        if (e.type == QLatin1String("Word")) {
            EXPECT_GT(e.character, lastWord);
            lastWord = e.character;
            // espeak-ng speaks a few pairs ("for the") as one word with one event.
            const QString named = kProse.mid(e.character, e.length);
            // Searching from nextWord keeps the words in order, and a hit may skip at most one. If
            // "for the" has a single event naming "for", the next one, "night", is found at
            // nextWord + 1 and passes. The prose is ASCII, so e.character can index the QString
            // directly.
            const qsizetype at = words.indexOf(named, nextWord);
            EXPECT_GE(at, nextWord) << named.toStdString();
            EXPECT_LE(at, nextWord + 1) << named.toStdString();
            nextWord = at + 1;
            ++wordEvents;
        }
    }
    EXPECT_EQ(nextWord, words.size());
    // Limits how many words may be merged into a neighbour: of 100 words, at least 91 need an
    // event.
    EXPECT_GT(wordEvents, words.size() * 9 / 10);
    for (const char* type :
         {"StartStream", "Sentence", "Word", "Phoneme", "Viseme", "AudioLevel", "EndStream"})
        EXPECT_TRUE(types.contains(QLatin1String(type))) << type;
}

TEST_F(SayTimings, CuesStartWhereTheirFirstWordIsHeard) {
    for (const char* kind : {"srt", "vtt"}) {
        SCOPED_TRACE(kind);
        const QString name = QString::fromLatin1(kind);
        ASSERT_NO_FATAL_FAILURE(say(kProse, {"-o", name + ".wav", "-e", name + ".jsonl", "-s",
                                             "subtitles." + name}));
        const std::vector<Event> events = readEvents(dir.filePath(name + ".jsonl"));
        const std::vector<double> sounds = wordSounds(events);
        const std::vector<Cue> cues = readCues(dir.filePath("subtitles." + name));
        const std::vector<std::int16_t> samples = readWavSamples(dir.filePath(name + ".wav"));
        // The prose has eight sentences, so more than eight cues means that one was split.
        ASSERT_GT(cues.size(), 8u); // a cue per sentence, the long one in several
        ASSERT_FALSE(samples.empty());
        static const QRegularExpression stamp(QStringLiteral("<(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d)>"));
        QStringList spoken;
        int heardAfterSilence = 0;
        double lastMs = -1;
        // Every time written is a word's sound start, and they rise through the file.
        const auto expectWordSound = [&](double ms, const QString& what) {
            const auto nearest = std::min_element(sounds.begin(), sounds.end(), [&](double a, double b) {
                return std::abs(a - ms) < std::abs(b - ms);
            });
            ASSERT_NE(nearest, sounds.end());
            // Cues are written in whole milliseconds, events more finely: a sound at 1234.6
            // written as 1235 is 0.4 off.
            EXPECT_NEAR(ms, *nearest, 0.5) << what.toStdString();
            EXPECT_GT(ms, lastMs) << what.toStdString();
            // Shared by cue starts and stamps, so a stamp must also come after its own cue's start
            // and before the next cue's.
            lastMs = ms;
        };
        std::size_t stamps = 0;
        for (std::size_t c = 0; c < cues.size(); ++c) {
            const Cue& cue = cues[c];
            ASSERT_LE(cue.lines.size(), 2);
            expectWordSound(cue.startMs, cue.lines.join(u' '));
            for (const QString& line : cue.lines) {
                // Counts the visible text: stamps are markup and don't use up the line's 42
                // characters.
                EXPECT_LE(QString(line).remove(stamp).size(), 42) << line.toStdString();
                for (auto it = stamp.globalMatch(line); it.hasNext(); ++stamps)
                    expectWordSound(clockMs(it.next().captured(1)), line);
                spoken << QString(line).remove(stamp);
            }
            // Cues join without gaps: each lasts until the next one starts, and the last until the
            // end of the stream, rounded to a whole millisecond.
            EXPECT_EQ(cue.endMs, c + 1 < cues.size() ? cues[c + 1].startMs
                                                     : std::round(events.back().ms));
            // After a pause, the sound itself starts there: the first sample above a low
            // threshold lies within a millisecond of the cue's start.
            const auto frame = [](double ms) { return qsizetype(ms * kRate / 1000.0); };
            const qsizetype start = frame(cue.startMs);
            constexpr int kThreshold = 64;
            // The stretch from 30 ms to 1 ms before the start must exist and be quiet. For a start
            // at 1000 ms, frame 22050, samples 21389 to 22027 are checked. A cue within the first
            // 30 ms has no such stretch and is skipped.
            bool silentBefore = start > frame(30);
            for (qsizetype i = start - frame(30); silentBefore && i < start - frame(1); ++i)
                silentBefore = std::abs(samples[std::size_t(i)]) < kThreshold;
            if (!silentBefore)
                continue;
            // The search begins 1 ms early, so that a sound slightly ahead of the cue is still
            // found where it begins.
            qsizetype onset = start - frame(1);
            while (onset < qsizetype(samples.size()) && std::abs(samples[std::size_t(onset)]) < kThreshold)
                ++onset;
            EXPECT_NEAR(double(onset) * 1000.0 / kRate, cue.startMs, 1.0) << cue.lines.join(u' ').toStdString();
            ++heardAfterSilence;
        }
        // Keeps the onset check from passing merely because the cues were skipped.
        EXPECT_GE(heardAfterSilence, 5);
        // In WebVTT every word after a cue's first has its stamp.
        if (name == QLatin1String("vtt")) {
            // A cue's start times its first word and each stamp one more, so the sum is the number
            // of words timed. It must exceed nine tenths of the word events.
            EXPECT_GT(stamps + cues.size(), sounds.size() * 9 / 10);
        }
        // The lines joined with spaces give the prose back exactly, so no word is lost, repeated
        // or moved.
        EXPECT_EQ(spoken.join(u' '), kProse);
    }
}

TEST_F(SayTimings, MarkupCarriesBookmarksAndStaysOutOfTheSubtitles) {
    // Characters count as code points: the clef is two UTF-16 units but one character.
    const QString text = QStringLiteral(
        "<speak>Fish &amp; chips, <mark name=\"5\"/>please. \U0001D11E Tea <mark name=\"x\"/>"
        "<emphasis>now</emphasis>.</speak>");
    ASSERT_NO_FATAL_FAILURE(say(text, {"-o", "m.wav", "-e", "m.jsonl", "-s", "m.srt"}));
    const std::vector<Event> events = readEvents(dir.filePath("m.jsonl"));
    // Event offsets count from the start of the markup, tags included. "now" comes after the clef:
    // an offset counted in UTF-16 units would be one too large here and read "ow<".
    const QList<uint> codePoints = text.toUcs4();
    QStringList words;
    std::vector<QJsonObject> bookmarks;
    for (const Event& e : events) {
        if (e.type == QLatin1String("Word"))
            words << QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()) + e.character, e.length);
        if (e.type == QLatin1String("Bookmark"))
            bookmarks.push_back(e.all);
    }
    EXPECT_TRUE(words.contains("Fish") && words.contains("chips") && words.contains("please") &&
                words.contains("now"))
        << words.join(u',').toStdString();
    ASSERT_EQ(bookmarks.size(), 2u);
    EXPECT_EQ(bookmarks[0]["name"].toString(), QStringLiteral("5"));
    // A numeric name doubles as the id; a name such as x gives 0.
    EXPECT_EQ(bookmarks[0]["id"].toInt(), 5);
    EXPECT_EQ(bookmarks[1]["name"].toString(), QStringLiteral("x"));
    EXPECT_EQ(bookmarks[1]["id"].toInt(), 0);
    const std::vector<Cue> cues = readCues(dir.filePath("m.srt"));
    QStringList lines;
    for (const Cue& cue : cues)
        lines << cue.lines;
    // The entity shows as a plain ampersand, and the tags between Tea and now are gone. Joining
    // the lines first keeps the check independent of where they break.
    EXPECT_TRUE(lines.join(u' ').startsWith("Fish & chips, please.")) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.join(u' ').endsWith("Tea now.")) << lines.join(u'|').toStdString();
}

} // namespace
} // namespace talvira::test
