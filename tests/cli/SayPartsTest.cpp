// The command line's own logic, without the engine: arguments, voice names, subtitle layout and
// the progress line.

#include "cli/ProgressLine.h"
#include "cli/SayOptions.h"
#include "cli/Subtitles.h"
#include "cli/VoiceLookup.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace talvira {
namespace {

// Puts a program name first, because parseSayOptions is given the whole argument list, command
// included.
SayOptionsParse parse(QStringList args) {
    args.prepend(QStringLiteral("talvira-say"));
    return parseSayOptions(args);
}

TEST(SayOptions, RejectsWhatCannotBeSavedWithAReason) {
    const struct {
        QStringList args;
        // A fragment of the expected message, matched by containment, so the wording around it is
        // free to change.
        const char* reason;
    } cases[] = {
        {{"in.txt"}, "--output FILE or --output-dir"},
        {{"-o", "a.wav", "-d", "dir", "in.txt"}, "--output FILE or --output-dir"},
        {{"-o", "a.wav", "one.txt", "two.txt"}, "--output takes one input"},
        {{"-o", "a.wav", "--rate", "11"}, "-10 to 10"},
        {{"-o", "a.wav", "--rate", "fast"}, "-10 to 10"},
        {{"-o", "a.wav", "--volume", "-1"}, "0 to 100"},
        {{"-o", "a.wav", "--volume", "101"}, "0 to 100"},
        {{"-o", "a.wav", "--format", "SAFT96kHz"}, "unknown audio format"},
        {{"-o", "a.wav", "--format", "3"}, "unknown audio format"},
        {{"-o", "a.wav", "--xml", "--no-xml"}, "cannot both"},
        {{"-o", "a.wav", "--subtitles", "a.txt"}, ".srt or .vtt"},
        {{"-o", "a.wav", "--type", "flac"}, "--type goes with --output-dir"},
        {{"-d", "dir", "--type", "aiff", "a.txt"}, "unknown file type"},
        {{"-d", "dir", "-"}, "standard input"},
        {{"-d", "dir", "a/ch1.txt", "b/ch1.txt"}, "both be saved as 'ch1'"},
        {{"-d", "dir", "--events", "timings", "a.txt"}, "needs an extension"},
        {{"-o", "a.wav", "--bogus"}, "bogus"},
        {{"-o"}, "Missing value"},
    };
    for (const auto& c : cases) {
        const SayOptionsParse parsed = parse(c.args);
        EXPECT_FALSE(parsed.options) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(parsed.error.contains(QLatin1String(c.reason)))
            << c.args.join(u' ').toStdString() << ": " << parsed.error.toStdString();
    }
}

TEST(SayOptions, ReadsValuesAtTheEndsOfTheirRanges) {
    // A value may begin with a dash, as -10 does, or be joined by an equals sign. The format name
    // is matched in any case, and .OPUS loses its dot and its capitals.
    const SayOptionsParse parsed =
        parse({"--rate", "-10", "--volume=0", "--format", "saft48khz8bitstereo", "--xml",
               "--persist-xml", "--punctuation", "-q", "-d", "out", "-t", ".OPUS", "a.txt",
               "b.ssml"});
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
    const SayOptions& o = *parsed.options;
    EXPECT_EQ(o.rate, -10);
    EXPECT_EQ(o.volume, 0);
    EXPECT_EQ(o.formatCode, 37);
    EXPECT_EQ(o.markup, SayOptions::Markup::Xml);
    EXPECT_TRUE(o.persistXml && o.punctuation && o.quiet);
    EXPECT_EQ(o.outputType, QStringLiteral("opus"));
    EXPECT_EQ(o.inputs, (QStringList{"a.txt", "b.ssml"}));

    // The other ends: rate 10, and format 4, where code 3 was refused above. With no input named,
    // the list holds a single dash, which means standard input.
    const SayOptionsParse plain = parse({"-o", "a.wav", "--format", "4", "--rate", "10"});
    ASSERT_TRUE(plain.options);
    EXPECT_EQ(plain.options->inputs, QStringList{"-"});
    EXPECT_EQ(plain.options->formatCode, 4);
    EXPECT_EQ(plain.options->rate, 10);
    EXPECT_EQ(plain.options->markup, SayOptions::Markup::Detect);
    EXPECT_EQ(parse({"--list-voices"}).options->action, SayOptions::Action::ListVoices);
    // Help wins over a rate that would otherwise be refused, so 99 gives no error here.
    EXPECT_EQ(parse({"--help", "--rate", "99"}).options->action, SayOptions::Action::Help);
}

// A whole name or identifier, in any case, comes before a part or a number. Numbers count from
// zero, so 4 is the fifth voice, Uzbek. A part that several voices share gives index -1 and those
// voices as candidates.
TEST(VoiceLookup, FindsByNameIdNumberOrAnUnsharedPart) {
    const QList<VoiceName> voices{{"English (America)", "gmw/en-US"},
                                  {"English (Great Britain)", "gmw/en"},
                                  {"Kal (Flite, English America)", "cmu_us_kal"},
                                  {"Kal 16 kHz (Flite, English America)", "cmu_us_kal16"},
                                  {"Uzbek", "trk/uz"},
                                  {"7", "seven"}};
    const struct {
        const char* wanted;
        int index;
        std::vector<int> candidates;
    } cases[] = {
        {"english (great britain)", 1, {}},
        {"GMW/EN", 1, {}}, // a whole identifier beats the part of en-US it also is
        {"cmu_us_kal", 2, {}},
        {"4", 4, {}},
        {"7", 5, {}}, // a whole name before a number
        {"uzb", 4, {}},
        {"great", 1, {}},
        {"kal", -1, {2, 3}},
        {"english", -1, {0, 1, 2, 3}},
        {"klingon", -1, {0, 1, 2, 3, 4, 5}},
        {"99", -1, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        const VoiceLookup found = findVoice(voices, QString::fromUtf8(c.wanted));
        EXPECT_EQ(found.index, c.index) << c.wanted;
        // As a vector: Qt's comparison of two empty lists compares null pointers.
        EXPECT_EQ(std::vector<int>(found.candidates.begin(), found.candidates.end()), c.candidates)
            << c.wanted;
        // With no match at all, every voice is a candidate, so a full list means unknown rather
        // than ambiguous: klingon gives six of six and false, kal two of six and true.
        EXPECT_EQ(found.ambiguous, c.index < 0 && qsizetype(c.candidates.size()) < voices.size())
            << c.wanted;
    }
}

// Stands in for the engine's word events: each run of letters or digits becomes a span, timed by
// its index. At 100 ms a word, "Short one. This" gives 0, 100 and 200. Tag names are taken for
// words, and a hyphen splits a word in two.
std::vector<TimedTextSpan> wordsOf(const QString& text, double msPerWord) {
    std::vector<TimedTextSpan> words;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && !text[i].isLetterOrNumber())
            ++i;
        const qsizetype start = i;
        while (i < text.size() && text[i].isLetterOrNumber())
            ++i;
        // Text that ends in punctuation leaves start and i both at the end, and this test keeps an
        // empty span from being added.
        if (i > start)
            words.push_back({start, i - start, msPerWord * double(words.size())});
    }
    return words;
}

QStringList cueLines(const SubtitleCue& cue) {
    QStringList lines;
    for (const auto& line : cue.lines) {
        QStringList texts;
        for (const SubtitleWord& w : line)
            texts << w.text;
        lines << texts.join(u' ');
    }
    return lines;
}

TEST(Subtitles, SplitsLongSentencesIntoCuesOfTwoLinesOf42) {
    const QString first = QStringLiteral("Short one.");
    const QString second = QStringLiteral(
        "This sentence is long enough that it cannot possibly fit into one cue of two lines, "
        "so it goes on, and on, into another cue.");
    const QString text = first + u' ' + second;
    const std::vector<TimedTextSpan> sentences{{0, first.size(), 0},
                                               {first.size() + 1, second.size(), 500}};
    const auto words = wordsOf(text, 100);
    const auto cues = layOutSubtitles(text, false, sentences, words, 9999);
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cueLines(cues[0]), QStringList{"Short one."});
    // The first line is 36 characters long, and " cannot" would make it 43. The second is 39 and
    // has no room for "lines,", so the cue is full.
    EXPECT_EQ(cueLines(cues[1]),
              (QStringList{"This sentence is long enough that it", "cannot possibly fit into one cue of two"}));
    // The first line here is exactly 42 characters, the most allowed, so "cue." drops to the next.
    EXPECT_EQ(cueLines(cues[2]), (QStringList{"lines, so it goes on, and on, into another", "cue."}));
    QStringList all;
    for (const SubtitleCue& cue : cues) {
        EXPECT_LE(cue.lines.size(), kMaxCueLines);
        for (const QString& line : cueLines(cue))
            EXPECT_LE(line.size(), kMaxLineLength) << line.toStdString();
        all << cueLines(cue);
    }
    // Joined again, the cues must give back the whole text, with the punctuation that the word
    // spans leave out.
    EXPECT_EQ(all.join(u' '), text);
    // Each cue from its first word's sound to the next cue; the last to the end of the audio.
    EXPECT_DOUBLE_EQ(cues[0].startMs, 0);
    EXPECT_DOUBLE_EQ(cues[0].endMs, cues[1].startMs);
    // The third word, "This", sounds at 200. That sets the cue's start, not the 500 given for the
    // sentence.
    EXPECT_DOUBLE_EQ(cues[1].startMs, 200);
    EXPECT_DOUBLE_EQ(cues[2].endMs, 9999);
}

TEST(Subtitles, LeaveTagsOutAndReadEntitiesInMarkup) {
    const QString text = QStringLiteral(
        "<speak>Fish &amp; chips, <mark name=\"1\"/>please. <break time=\"1s\"/>"
        "Tea &#x263A; <emphasis>well-known</emphasis>.</speak>");
    auto words = wordsOf(text, 100);
    // Only the spoken words carry events: the tags' names are not words.
    std::erase_if(words, [&](const TimedTextSpan& w) {
        const QString word = text.mid(w.position, w.length);
        return QStringList{"speak", "amp", "mark", "name", "1", "break", "time", "1s", "x263A",
                           "emphasis"}
            .contains(word);
    });
    const qsizetype tea = text.indexOf(QLatin1String("Tea"));
    // The first sentence starts at 7, just past the speak tag, and its 10 characters end before
    // "chips". The cue still runs on to "please.", so the span's length does not cut it.
    const auto cues = layOutSubtitles(text, true, {{7, 10, 0}, {tea, 20, 300}}, words, 1000);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cueLines(cues[0]), QStringList{"Fish & chips, please."});
    EXPECT_EQ(cueLines(cues[1]), QStringList{QStringLiteral("Tea \u263A well-known.")});
}

TEST(Subtitles, WriteSubRipAndWebVttWithEachWordStamped) {
    std::vector<SubtitleCue> cues(2);
    cues[0] = {0, 1500.4, {{{"A", 0}, {"<b>", 400.2}}, {{"c&d", 1200.6}}}};
    // 3723004.5 is 1 h 2 min 3 s and 4.5 ms, rounded up to 005. The second word rounds to the same
    // 005, so it gets no stamp in the WebVTT text.
    cues[1] = {3723004.5, 3723999, {{{"Late", 3723004.5}, {"late", 3723004.6}}}};
    // SubRip takes the words as they stand, while the WebVTT below has its angle brackets and
    // ampersands escaped.
    EXPECT_EQ(subRipText(cues).toStdString(),
              "1\n00:00:00,000 --> 00:00:01,500\nA <b>\nc&d\n\n"
              "2\n01:02:03,005 --> 01:02:03,999\nLate late\n\n");
    // A stamp only where the time rises past the cue's start and the stamp before it.
    EXPECT_EQ(webVttText(cues).toStdString(),
              "WEBVTT\n\n"
              "1\n00:00:00.000 --> 00:00:01.500\nA <00:00:00.400>&lt;b&gt;\n<00:00:01.201>c&amp;d\n\n"
              "2\n01:02:03.005 --> 01:02:03.999\nLate late\n\n");
}

TEST(ProgressLine, ShowsShareSpokenAudioSpeedAndTimeLeft) {
    // 3725 s of audio in 10 s is 372.5 times real time. A quarter done in 10 s leaves 10 * 0.75 /
    // 0.25 = 30 s.
    EXPECT_EQ(ProgressLine::text("ch1.txt", 0.25, 3725, 10).toStdString(),
              "ch1.txt   25%  1:02:05 audio  372.5x real time  0:30 left");
    // With no time spent and nothing done there is nothing to divide by, so dashes stand for both
    // figures.
    EXPECT_EQ(ProgressLine::text("a", 0, 0, 0).toStdString(),
              "a    0%  0:00 audio  -x real time  -:-- left");
    // Never wider than the terminal less its last column: the name gives way first.
    EXPECT_EQ(ProgressLine::text("chapters/ch1.txt", 0.5, 1, 1, 54).toStdString(),
              "...1.txt   50%  0:01 audio  1.0x real time  0:01 left");
    // The 20 characters left here cannot hold even the figures, so the name stays whole and the
    // line is cut at its end.
    EXPECT_EQ(ProgressLine::text("chapters/ch1.txt", 0.5, 1, 1, 21).toStdString(),
              "chapters/ch1.txt   5");
    // The object remembers its last yes, so the order of calls matters: 150 is refused because it
    // is only 50 after the yes at 100.
    ProgressLine line;
    EXPECT_TRUE(line.due(0));
    EXPECT_FALSE(line.due(99));
    EXPECT_TRUE(line.due(100));
    EXPECT_FALSE(line.due(150));
}

} // namespace
} // namespace talvira
