// SpVoice speaking into wave files through the real worker and espeak-ng: events, positions,
// formats, flags and errors. No sound server is needed for these.

#include "SpVoiceTestSupport.h"
#include "TempDir.h"
#include "WavFiles.h"

#include "platform/speech/base/AudioFormat.h"
#include "platform/speech/output/SpeechStreams.h"
#include "platform/speech/text/RateMap.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <map>
#include <numbers>

namespace talvira {
namespace {

using test::VoiceEvent;
using test::VoiceEvents;
using T = VoiceEvent::Type;

// Speaks into files and reads them back, so that events can be checked against the very samples
// they point to; in the usual format a frame has two bytes, and half a stream position is a sample
// index. Tests that queue several texts or speak synchronously attach a file stream themselves,
// while the others that write go through the fixture's helper. Events collect over a whole test,
// so a loop that reads them clears them for each case. Durations and loudness are mostly judged
// against another recording made in the same test, which keeps the checks independent of how the
// installed voice sounds.
class SpVoiceFile : public ::testing::Test {
protected:
    // Speaks text into a new file in format type and returns the file's path.
    QString speakToFile(const QString& text, int flags = SpVoice::kAsync, int type = 22,
                        const QString& name = QStringLiteral("out.wav")) {
        return test::speakToFile(voice, events, dir.filePath(name), text, flags, type);
    }

    test::TempDir dir;
    SpVoice voice;
    VoiceEvents events{voice};
};

TEST_F(SpVoiceFile, BracketsEveryStreamWithStartAndEndInQueueOrder) {
    // One file takes all three texts, so its length can be checked against the sum of the streams
    // at the end.
    auto file = std::make_shared<SpFileStream>();
    file->Open(dir.filePath("q.wav"), 3, false);
    voice.setAudioOutputStream(file);
    const int first = voice.Speak(QStringLiteral("First text."), SpVoice::kAsync);
    // An empty text still takes a stream number and gets its Start and End, with no words between
    // and an end position of 0.
    const int empty = voice.Speak(QString(), SpVoice::kAsync);
    const int last = voice.Speak(QStringLiteral("Second text."), SpVoice::kAsync);
    ASSERT_TRUE(voice.WaitUntilDone(-1));
    // The speech being done does not mean that its events have been delivered; this turns the
    // event loop until the last End is in.
    ASSERT_TRUE(events.waitForEnd(last));
    EXPECT_EQ(empty, first + 1);
    EXPECT_EQ(last, first + 2);

    // Each stream: StartStream first, EndStream last, nothing of another stream in between.
    int current = 0;
    std::vector<int> started;
    for (const auto& e : events.events) {
        if (e.type == T::Start) {
            // Zero stands for "between streams", so a Start that comes before the previous End
            // fails here.
            EXPECT_EQ(current, 0);
            current = e.stream;
            started.push_back(e.stream);
            continue;
        }
        ASSERT_NE(current, 0) << "an event outside a stream";
        EXPECT_EQ(e.stream, current);
        if (e.type == T::End)
            current = 0;
    }
    EXPECT_EQ(started, (std::vector<int>{first, empty, last}));
    EXPECT_EQ(events.count(T::Word, empty), 0);
    EXPECT_GT(events.count(T::Word, first), 0);
    EXPECT_GT(events.count(T::Viseme, first), 0);
    EXPECT_GT(events.count(T::Level, first), 0);

    // The end position is the stream's length in bytes; positions never pass it.
    const auto ends = events.of(T::End);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[1].streamPos, 0);
    for (const auto& e : events.events) {
        // Positions count from the start of their own stream, so only events of this stream may be
        // held against its end.
        if (e.stream == first) {
            EXPECT_LE(e.streamPos, ends[0].streamPos);
        }
    }
    // Closed before it is read, so that the header holds the final length.
    file->Close();
    const auto info = test::readWavInfo(dir.filePath("q.wav"));
    // The empty stream adds 0 bytes and is left out; the factor is the two bytes of a 16-bit mono
    // frame.
    EXPECT_EQ(info.frames * 2, ends[0].streamPos + ends[2].streamPos);
}

// Each AudioLevel event is the loudest sample of the 50 ms of the file that it starts.
TEST_F(SpVoiceFile, EachLevelIsThePeakOfTheBlockItStarts) {
    const QString path = speakToFile(QStringLiteral("Loud and soft words, spoken into a file."));
    const std::vector<std::int16_t> samples = test::readWavSamples(path);
    // Integer division drops the half frame: 1102, not 1102.5. The blocks must be cut exactly as
    // the events cut them, or the peaks would differ.
    const std::size_t block = 22050 * 50 / 1000;
    const auto levels = events.of(T::Level);
    ASSERT_GT(levels.size(), 10u);
    for (const auto& e : levels) {
        const auto from = static_cast<std::size_t>(e.streamPos / 2);
        ASSERT_LT(from, samples.size());
        int peak = 0;
        // The last block may be shorter than the rest, so the end is held within the samples.
        for (std::size_t i = from; i < std::min(samples.size(), from + block); ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        // Full scale is 100: a peak of 16384 gives 50.0015 and is reported as 50.
        EXPECT_EQ(e.a, int(std::lround(peak * 100.0 / 32767.0))) << e.streamPos;
    }
}

TEST_F(SpVoiceFile, OneWordEventForEachWrittenWordInTextOrder) {
    // Figures, times, abbreviations and hyphenated words may be spoken as several words, yet each
    // is written once and must be selected once and whole.
    const QString text = QStringLiteral(
        "I have 25 apples and 3.5 kg, e.g. mother-in-law's cat. We met at 10:30 today.");
    speakToFile(text);
    EXPECT_EQ(events.words(text),
              QStringList({"I", "have", "25", "apples", "and", "3.5", "kg", "e.g.",
                           "mother-in-law's", "cat", "We", "met", "at", "10:30", "today"}));
    test::expectStreamPositionOrder(events);
}

TEST_F(SpVoiceFile, WordPositionsSelectExactlyTheWords) {
    struct Case {
        const char* name;
        QString text;
        // Added to kAsync: 8 asks for XML and 16 for plain text, while 0 adds neither.
        int flags;
        const char* language;
        QStringList words;
    };
    // Positions count UTF-16 units of the text as the caller wrote it. Outside the BMP a character
    // takes two, so "alpha" starts at 5 and not at 3, and in XML an entity is selected as its
    // whole source, "&amp;".
    const Case cases[] = {
        {"plain",
         QStringLiteral("Hello world, this is a test."),
         0,
         "en",
         {"Hello", "world", "this", "is", "a", "test"}},
        {"Cyrillic",
         QStringLiteral("Привет мир, как дела."),
         0,
         "ru",
         {"Привет", "мир", "как", "дела"}},
        {"CR LF",
         QStringLiteral("One two\r\nthree\r\n\r\nfour"),
         0,
         "en",
         {"One", "two", "three", "four"}},
        {"outside the BMP",
         QStringLiteral("\U0001D400\U0001D401 alpha \U0001F600 beta gamma"),
         16,
         "en",
         {"alpha", "beta", "gamma"}},
        {"XML with tags and entities",
         QStringLiteral("<speak>Hello <emphasis>big</emphasis> world &amp; "
                        "<prosody rate=\"slow\">dear</prosody> friend</speak>"),
         8,
         "en",
         {"Hello", "big", "world", "&amp;", "dear", "friend"}},
        {"plain text with < and &",
         QStringLiteral("a<b hello world & more"),
         16,
         "en",
         {"hello", "world", "more"}},
        {"apostrophes and hyphens",
         QStringLiteral("It's a well-known fact."),
         0,
         "en",
         {"It's", "well-known", "fact"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto token = test::voiceFor(voice, QString::fromLatin1(c.language));
        ASSERT_TRUE(token);
        voice.setVoice(token);
        events.events.clear();
        speakToFile(c.text, SpVoice::kAsync | c.flags);
        const QStringList said = events.words(c.text);
        // Every selection starts a word and the expected words come in order (espeak-ng may add
        // words of its own for symbols, which select those symbols).
        int found = 0;
        int lastPos = -1;
        for (const auto& e : events.of(T::Word)) {
            // Strictly greater, so that a word raised twice fails as well as one out of order.
            EXPECT_GT(e.a, lastPos);
            lastPos = e.a;
            EXPECT_GT(e.b, 0);
            // Position 0 has no character before it, and texts that start with a tag are left out
            // of this check.
            if (e.a > 0 && e.a < c.text.size() && !c.text.startsWith(QStringLiteral("<"))) {
                EXPECT_FALSE(c.text.at(e.a - 1).isLetterOrNumber()) << e.a;
            }
            // Moves on only when the next expected word is selected. Extra events are passed over,
            // but one missing word holds the count back for all that follow, and the final
            // comparison fails.
            if (found < c.words.size() && c.text.mid(e.a, e.b) == c.words[found])
                ++found;
        }
        EXPECT_EQ(found, c.words.size()) << said.join(u'|').toStdString();
    }
}

TEST_F(SpVoiceFile, EveryMarkRaisesItsBookmarkOnceWhereItStands) {
    // Found from this source file's own path, three directories up, so the source tree must still
    // be in place when the test runs.
    QFile sample(QFileInfo(QStringLiteral(__FILE__)).absolutePath() +
                 QStringLiteral("/../../../resources/samples/bookmarks.xml"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QString bookmarks = QString::fromUtf8(sample.readAll());
    const struct Case {
        const char* name;
        QString text;
        QStringList heard;
    } cases[] = {
        // At the start, mid-sentence, right after full stops, empty, classic, at the very end.
        {"every place",
         QStringLiteral("<mark name=\"start\"/>One <mark name=\"a\"/>two. <mark name=\"b\"/>Three "
                        "<mark name=\"\"/>four. <bookmark mark=\"42\"/>Five.<mark name=\"end\"/>"),
         {"#start", "One", "#a", "two", "#b", "Three", "#", "four", "#42", "Five", "#end"}},
        {"the sample", bookmarks, {"#1", "#2", "#chapter-end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.events.clear();
        speakToFile(c.text, SpVoice::kAsync | SpVoice::kIsXML);
        QStringList heard = test::wordsAndMarks(events, c.text);
        // The other case expects eleven entries, so a length of three picks out the sample.
        if (c.heard.size() == 3) // the sample: only its marks
            heard = heard.filter(QRegularExpression(QStringLiteral("^#")));
        EXPECT_EQ(heard, c.heard) << heard.join(u'|').toStdString();
        test::expectStreamPositionOrder(events);
    }
    // The loop clears the events for each case, so these are the sample's marks: "1" has the id 1
    // and "chapter-end" has 0.
    const auto marks = events.of(T::Bookmark);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].a, 1); // BookmarkId: the name's number, else 0
    EXPECT_EQ(marks[2].a, 0);
}

TEST_F(SpVoiceFile, AMarkNameOfAnyLengthIsReportedExactlyAndNeverSpoken) {
    // The name is 204800 letters and then characters that XML does not allow bare in an attribute.
    // It goes in escaped and must come back as it was before escaping, with nothing cut off.
    const QString name = QString(200 * 1024, u'x') + QStringLiteral("&<\"end");
    QString escaped = name.toHtmlEscaped();
    const QString text = QStringLiteral("<speak>Before <mark name=\"") + escaped +
                         QStringLiteral("\"/> after.</speak>");
    const auto info = test::readWavInfo(speakToFile(text, SpVoice::kAsync | SpVoice::kIsXML));
    const auto marks = events.of(T::Bookmark);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].text, name);
    EXPECT_LT(double(info.frames) / info.rate, 3.0); // two words, not a name spelt out
}

TEST_F(SpVoiceFile, MarkupVoiceSwitchesAndAudioRaiseTheirEvents) {
    const auto english = test::voiceFor(voice, QStringLiteral("en"));
    const auto german = test::voiceFor(voice, QStringLiteral("de"));
    ASSERT_TRUE(english && german);
    voice.setVoice(english);
    // Spoken in English first, so that the next stream starts in the voice last used and the only
    // changes counted are those of its markup.
    speakToFile(QStringLiteral("Hi."), SpVoice::kAsync, 22, QStringLiteral("first.wav"));
    events.events.clear();
    speakToFile(QStringLiteral("<speak>Hello <voice name=\"de\">guten Tag</voice> and back "
                               "<audio src=\"bell.wav\"/> again</speak>"),
                SpVoice::kAsync | SpVoice::kIsXML);
    QStringList changes;
    for (const auto& e : events.of(T::Voice))
        changes << e.text;
    // Into German at the tag and back to the stream's own voice where the element closes.
    EXPECT_EQ(changes, QStringList({german->GetDescription(), english->GetDescription()}));
    const auto audio = events.of(T::Private);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].text, QStringLiteral("bell.wav"));

    // A stream in another voice than the last one starts with a VoiceChange.
    events.events.clear();
    voice.setVoice(german);
    speakToFile(QStringLiteral("Noch einmal."));
    // Index 0 is the stream's Start and the change comes right behind it, so both must exist
    // before index 1 is read.
    ASSERT_GE(events.events.size(), 2u);
    EXPECT_EQ(events.events[1].type, T::Voice);
    EXPECT_EQ(events.events[1].text, german->GetDescription());
}

TEST_F(SpVoiceFile, PhonemesAndVisemesComeInPairsWithLookAhead) {
    speakToFile(QStringLiteral("Shoe boat."));
    const auto phonemes = events.of(T::Phoneme);
    const auto visemes = events.of(T::Viseme);
    ASSERT_GT(phonemes.size(), 3u);
    // Checked before the loop, which reads both lists with one index.
    ASSERT_EQ(phonemes.size(), visemes.size());
    bool sawLips = false;
    for (size_t i = 0; i < visemes.size(); ++i) {
        EXPECT_GE(visemes[i].d, 0);
        EXPECT_LE(visemes[i].d, 21);
        EXPECT_EQ(visemes[i].streamPos, phonemes[i].streamPos);
        EXPECT_GE(visemes[i].a, 0);
        sawLips |= visemes[i].d == 21; // the b of "boat"
        // Field b looks ahead to the next event's d. The last pair has no successor to compare
        // with.
        if (i + 1 < visemes.size()) {
            EXPECT_EQ(visemes[i].b, visemes[i + 1].d);
            EXPECT_EQ(phonemes[i].b, phonemes[i + 1].d);
        }
    }
    EXPECT_TRUE(sawLips);
}

TEST_F(SpVoiceFile, WritesEveryFormatWithTheRightHeaderAndDuration) {
    // Set by the first format in the table. Seconds are compared because the same speech has other
    // frame counts at other rates.
    double reference = 0;
    for (const auto& format : audioFormatTable()) {
        SCOPED_TRACE(format.name);
        const QString path = speakToFile(QStringLiteral("Testing one two three."), SpVoice::kAsync,
                                         format.code, QString::fromLatin1(format.name) + ".wav");
        const auto info = test::readWavInfo(path);
        ASSERT_TRUE(info.ok) << info.error.toStdString();
        EXPECT_EQ(info.rate, format.pcm.rate);
        EXPECT_EQ(info.channels, format.pcm.channels);
        EXPECT_EQ(info.bits(), format.pcm.bits);
        const double seconds = double(info.frames) / info.rate;
        if (reference == 0)
            reference = seconds;
        EXPECT_NEAR(seconds, reference, 0.05 * reference);
        EXPECT_GT(test::rmsOf(test::readWavSamples(path)), 100.0);
    }
}

TEST_F(SpVoiceFile, RateShortensTheSameTextAtEveryStep) {
    // Longer than any recording here, so the first rate always passes and sets the real bound.
    double previous = 1e9;
    // The comparison below is strict, so two neighbouring rates that came out at the same speed
    // would fail.
    for (int rate = kMinRate; rate <= kMaxRate; ++rate) {
        SCOPED_TRACE(rate);
        voice.setRate(rate);
        // Adding 10 keeps the sign out of the file name: a rate of -10 writes rate0.wav.
        const auto info = test::readWavInfo(
            speakToFile(QStringLiteral("The quick brown fox jumps over the lazy dog."),
                        SpVoice::kAsync, 22, QStringLiteral("rate%1.wav").arg(rate + 10)));
        const double seconds = double(info.frames) / info.rate;
        EXPECT_LT(seconds, previous);
        previous = seconds;
    }
}

TEST_F(SpVoiceFile, SettingRateOrVolumeEndsWhatPersistedMarkupSet) {
    const QString text = QStringLiteral("Testing one two three.");
    const int xml = SpVoice::kAsync | SpVoice::kIsXML;
    struct Heard {
        double rms, seconds;
    };
    int files = 0;
    // Each call writes a new file and measures loudness and length together, since the two
    // settings are ended one at a time below.
    auto speak = [&] {
        const QString path = speakToFile(text, xml, 22, QStringLiteral("%1.wav").arg(++files));
        const auto info = test::readWavInfo(path);
        return Heard{test::rmsOf(test::readWavSamples(path)), double(info.frames) / info.rate};
    };
    const Heard reference = speak();
    // The persist flag makes these settings outlast their own text, so the plain sentence spoken
    // next is still quiet and quick.
    speakToFile(QStringLiteral("<volume level=\"20\"/><rate absspeed=\"10\"/>Set."),
                xml | SpVoice::kPersistXML, 22, QStringLiteral("markup.wav"));
    const Heard persisted = speak();
    // A volume of 20 means about 0.2 of the amplitude; the bound of 0.4 leaves room because quick
    // speech has another loudness of its own.
    EXPECT_LT(persisted.rms, 0.4 * reference.rms);
    EXPECT_LT(persisted.seconds, 0.7 * reference.seconds);

    // Ends the markup's volume alone. The recording after it must be loud again and still quick,
    // which shows that each setter ends only its own setting.
    voice.setVolume(100);
    const Heard loud = speak();
    EXPECT_GT(loud.rms, 0.7 * reference.rms);         // quick speech is not quite as loud
    EXPECT_LT(loud.seconds, 0.7 * reference.seconds); // the rate is still the markup's

    // The rate was not set before in this test, so the call has an effect even though it brings no
    // new number.
    voice.setRate(0);
    const Heard both = speak();
    EXPECT_NEAR(both.rms, reference.rms, 0.2 * reference.rms);
    EXPECT_NEAR(both.seconds, reference.seconds, 0.1 * reference.seconds);
}

// espeak-ng applies no volume of markup itself (and "silent" silenced the rest of the text):
// the words inside one are scaled as the other engines scale them, and only they.
TEST_F(SpVoiceFile, MarkupVolumeScalesTheWordsInsideItAndNoOthers) {
    // The figures are amplitude ratios: 20 out of 100 is 20 * log10(0.2), about -14 dB. For
    // "silent" the figure is a ceiling and not a target.
    const struct {
        const char* volume;
        double decibels; // the quiet words against the rest
    } kCases[] = {{"x-soft", -12.0}, {"20", -14.0}, {"+6dB", 6.0}, {"silent", -60.0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.volume);
        events.events.clear();
        const QString path = speakToFile(
            QStringLiteral("<speak><prosody volume=\"%1\">Quiet words here are spoken.</prosody> "
                           "Normal words here are spoken.</speak>")
                .arg(QLatin1String(c.volume)),
            SpVoice::kAsync | SpVoice::kIsXML);
        const auto samples = test::readWavSamples(path);
        const auto words = events.of(T::Word);
        // Five words in each sentence, so index 5 is "Normal", the first word outside the element.
        ASSERT_EQ(words.size(), 10u);
        // Halving the byte position gives the sample where the normal words begin; everything
        // before it counts as inside.
        const auto split = samples.begin() + std::ptrdiff_t(words[5].streamPos / 2);
        const double inside = test::rmsOf(std::vector<std::int16_t>(samples.begin(), split));
        const double after = test::rmsOf(std::vector<std::int16_t>(split, samples.end()));
        ASSERT_GT(after, 300.0);
        // The floor keeps the logarithm finite when the inside is all zeros: against an rms of 300
        // it gives about -110 dB, well below the ceiling.
        const double decibels = 20 * std::log10(std::max(inside, 1e-3) / after);
        if (c.decibels <= -60)
            EXPECT_LT(decibels, c.decibels);
        else
            EXPECT_NEAR(decibels, c.decibels, 1.5);
    }
}

TEST_F(SpVoiceFile, SpeaksAFileNameAsSoundOrAsText) {
    // Every sample type plays at its own level, and a line break after the name (from the
    // text box) is not part of it.
    struct Case {
        const char* what;
        int subtype;
        const char* after;
    };
    // The names differ in what follows them, and each sample type must come out at the same level
    // although floats and integers have different full scales.
    const Case cases[] = {{"16-bit", SF_FORMAT_PCM_16, ""},
                          {"32-bit float, CR LF after the name", SF_FORMAT_FLOAT, "\r\n"},
                          {"64-bit float, LF after the name", SF_FORMAT_DOUBLE, "\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.failures.clear();
        const QString wav = dir.filePath("tone.wav");
        // Two interleaved channels of 8000 frames, which is half a second at 16000 Hz.
        std::vector<double> tone(2 * 8000);
        // The integer division i / 2 gives both channels of a frame the same value, so mixing them
        // down to one does not change the level.
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5 * std::sin(2 * std::numbers::pi * 440 * double(i / 2) / 16000.0);
        test::writeWav(wav, 16000, 2, c.subtype, tone);
        const QString out =
            speakToFile(wav + QString::fromLatin1(c.after), SpVoice::kAsync | SpVoice::kIsFilename,
                        22, QStringLiteral("played.wav"));
        const auto played = test::readWavInfo(out);
        EXPECT_NEAR(double(played.frames) / played.rate, 0.5, 0.02);
        // A sine of amplitude 0.5 has an rms of 0.5 / sqrt(2), which is about 11585 on the 16-bit
        // scale; 600 is roughly 5 percent of it.
        EXPECT_NEAR(test::rmsOf(test::readWavSamples(out)), 0.5 / std::sqrt(2.0) * 32768, 600);
        EXPECT_TRUE(events.failures.isEmpty()) << events.failures.join(u'|').toStdString();
    }

    // The same flag on a file that is no sound: its contents are spoken. Word positions then refer
    // to those contents, so they are what the words are cut from below.
    const QString text = dir.writeFile(QStringLiteral("words.txt"), "Hello from a file.");
    events.events.clear();
    speakToFile(text, SpVoice::kAsync | SpVoice::kIsFilename, 22, QStringLiteral("text.wav"));
    EXPECT_TRUE(
        events.words(QStringLiteral("Hello from a file.")).contains(QStringLiteral("file")));
}

TEST_F(SpVoiceFile, SynchronousSpeakReturnsWhenDoneAndDeliversEventsAfter) {
    auto file = std::make_shared<SpFileStream>();
    file->Open(dir.filePath("sync.wav"), 3, false);
    voice.setAudioOutputStream(file);
    // No kAsync, so the call itself waits for the end of the speech.
    const int stream = voice.Speak(QStringLiteral("Wait for me."), 0);
    EXPECT_TRUE(voice.WaitUntilDone(0));
    // Events are delivered by the event loop, which has not turned since the call; one arriving
    // earlier would run a handler inside Speak.
    EXPECT_TRUE(events.events.empty()) << int(events.events.front().type) << " stream "
                                       << events.events.front().stream << " of " << stream;
    // Turns the loop, and the events held back arrive with the Start first.
    EXPECT_TRUE(events.waitForEnd(stream));
    EXPECT_EQ(events.events.front().type, T::Start);
}

TEST_F(SpVoiceFile, RefusesBadArgumentsWithDescriptions) {
    struct Case {
        const char* name;
        std::function<void()> call;
        // Only a part of the description, enough to show that the error names the argument at
        // fault.
        const char* message;
    };
    const Case cases[] = {
        {"ill-formed XML", [&] { voice.Speak(QStringLiteral("<speak>a <b>c</speak>"), 9); },
         "XML error at line 1"},
        {"XML and not XML", [&] { voice.Speak(QStringLiteral("hi"), 8 | 16 | 1); }, "XML"},
        {"unknown flag", [&] { voice.Speak(QStringLiteral("hi"), 128 | 1); }, "unknown"},
        {"rate", [&] { voice.setRate(11); }, "Rate must be between -10 and 10"},
        {"volume", [&] { voice.setVolume(-1); }, "Volume must be between 0 and 100"},
        {"skip item", [&] { voice.Skip(QStringLiteral("Word"), 1); }, "Sentence"},
        {"format code", [&] { SpAudioFormat().setType(40); }, "40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Reached only when the call did not throw; the loop then goes on with the next case.
            ADD_FAILURE() << "no error";
        } catch (const SpeechError& err) {
            EXPECT_NE(err.description().indexOf(QString::fromLatin1(c.message)), -1) << err.what();
        }
    }
    // A refused value must leave the old one in place, and none of the refused calls may start a
    // stream.
    EXPECT_EQ(voice.Rate(), 0);
    EXPECT_TRUE(events.events.empty());
}

TEST(SpVoiceVoices, ListsTheSameVoicesInTheSameOrderEveryTime) {
    SpVoice voice;
    const auto first = voice.GetVoices();
    const auto second = voice.GetVoices();
    ASSERT_GT(first.Count(), 100);
    // Has to hold before the loop, which reads the second list up to the first one's count.
    ASSERT_EQ(first.Count(), second.Count());
    for (int i = 0; i < first.Count(); ++i)
        EXPECT_EQ(first.Item(i)->Id(), second.Item(i)->Id());
    // A new voice object speaks with the first voice listed, so a change in the order would also
    // change the default.
    EXPECT_EQ(voice.Voice(), first.Item(0));
    EXPECT_TRUE(test::voiceFor(voice, QStringLiteral("uz")));
}

} // namespace
} // namespace talvira
