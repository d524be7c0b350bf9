// A text spoken into a file in pieces by several workers at once: the same file and the same
// events as from one worker, the pieces cut so that each is a document of its own, and a
// worker's failure failing the whole save.

#include "SpVoiceTestSupport.h"
#include "TempDir.h"
#include "WavFiles.h"
#include "WorkerProcesses.h"

#include "platform/speech/output/SpeechStreams.h"
#include "platform/speech/text/EngineText.h"
#include "platform/speech/text/Markup.h"
#include "platform/speech/workers/ParallelParts.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace talvira {
namespace {

using test::VoiceEvent;
using test::VoiceEvents;
using T = VoiceEvent::Type;

// Sets TALVIRA_SAVE_WORKERS for a while: 1 saves with one worker.
class SaveWorkers {
public:
    explicit SaveWorkers(int n) {
        if (const char* old = std::getenv("TALVIRA_SAVE_WORKERS"))
            m_old = old;
        ::setenv("TALVIRA_SAVE_WORKERS", std::to_string(n).c_str(), 1);
    }
    ~SaveWorkers() {
        if (m_old)
            ::setenv("TALVIRA_SAVE_WORKERS", m_old->c_str(), 1);
        else
            ::unsetenv("TALVIRA_SAVE_WORKERS");
    }

private:
    std::optional<std::string> m_old;
};

struct Saved {
    std::vector<VoiceEvent> events;
    QStringList failures;
    test::WavInfo info;
    QByteArray bytes; // the whole file
};

class ParallelSave : public ::testing::Test {
protected:
    Saved save(const QString& text, int workers, int flags = SpVoice::kAsync) {
        const SaveWorkers setting(workers);
        SpVoice voice;
        return saveWith(voice, text, flags, QStringLiteral("out%1.wav").arg(workers));
    }
    Saved saveWith(SpVoice& voice, const QString& text, int flags, const QString& name,
                   SoundFileType type = SoundFileType::Wave) {
        VoiceEvents events{voice};
        auto file = std::make_shared<SpFileStream>();
        file->Format()->setType(22);
        file->setFileType(type);
        const QString path = dir.filePath(name);
        file->Open(path, 3, false);
        voice.setAudioOutputStream(file);
        const int stream = voice.Speak(text, flags);
        EXPECT_TRUE(voice.WaitUntilDone(-1));
        EXPECT_TRUE(events.waitForEnd(stream, 60000));
        voice.setAudioOutputStream(nullptr);
        file->Close();
        test::expectStreamPositionOrder(events);
        QFile saved(path);
        EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
        return {events.events, events.failures,
                type == SoundFileType::Wave ? test::readWavInfo(path) : test::WavInfo{},
                saved.readAll()};
    }

    test::TempDir dir;
};

std::vector<VoiceEvent> only(const std::vector<VoiceEvent>& events, T type) {
    std::vector<VoiceEvent> out;
    for (const auto& e : events)
        if (e.type == type)
            out.push_back(e);
    return out;
}

QString numberedSentences(int n) {
    QString text;
    for (int i = 1; i <= n; ++i)
        text += QStringLiteral("Sentence %1 says its own number. ").arg(i);
    return text;
}

// Sentences of clauses parted by a semicolon, a colon and dashes.
QString clausedSentences(int n) {
    QString text;
    for (int i = 1; i <= n; ++i)
        text += QStringLiteral("Clause %1 runs on; it pauses: then -- a dash -- it ends. ").arg(i);
    return text;
}

// Marks in and between sentences, and another voice now and then, in and out.
QString markedText(int n) {
    QString text = QStringLiteral("<speak>");
    for (int i = 1; i <= n; ++i) {
        text += QStringLiteral("Line %1 is spoken <mark name=\"m%1\"/>here. ").arg(i);
        if (i % 7 == 0)
            text += QStringLiteral("<mark name=\"v%1\"/><voice name=\"de\">Und dies ist Satz %1 "
                                   "auf Deutsch. Noch einer.</voice> ")
                        .arg(i);
    }
    return text + QStringLiteral("</speak>");
}

// Flite's voices at 16 and 8 kHz between espeak-ng's, with marks in them.
QString enginesText(int n) {
    QString text = QStringLiteral("<speak>");
    for (int i = 1; i <= n; ++i) {
        text += QStringLiteral("Line %1 is spoken <mark name=\"m%1\"/>here. ").arg(i);
        if (i % 4 == 1)
            text += QStringLiteral("<voice name=\"cmu_us_slt\">Slt says line %1. And one more."
                                   "</voice> ")
                        .arg(i);
        if (i % 4 == 3)
            text += QStringLiteral("<voice name=\"kal\">Kal says line %1. <mark name=\"k%1\"/>"
                                   "Done.</voice> ")
                        .arg(i);
    }
    return text + QStringLiteral("</speak>");
}

// Festival's diphone voice (16 kHz) between espeak-ng's, and its HTS voice (32 kHz), with marks.
QString festivalText(int n) {
    QString text = QStringLiteral("<speak>");
    for (int i = 1; i <= n; ++i) {
        text += QStringLiteral("Line %1 is spoken <mark name=\"m%1\"/>here. ").arg(i);
        if (i % 4 == 1)
            text += QStringLiteral("<voice name=\"kal_diphone\">Kal says line %1. <mark "
                                   "name=\"k%1\"/>And one more.</voice> ")
                        .arg(i);
        if (i % 4 == 3)
            text += QStringLiteral("<voice name=\"cmu_us_slt_arctic_hts\">Slt says line %1."
                                   "</voice> ")
                        .arg(i);
    }
    return text + QStringLiteral("</speak>");
}

// Plain prose of several paragraphs, with the abbreviations, numbers and quotes prose has.
QString proseText(int paragraphs) {
    const QString paragraph = QStringLiteral(
        "The committee met on Tuesday, and Mr. Brown read the minutes aloud. Nobody objected; "
        "the vote was 7 to 2, with one abstention. \"We will try again in March,\" he said. "
        "After the meeting, e.g. at about 6 p.m., most of them went home. Was it worth it? "
        "Perhaps! The U.S. office sent its report later.\n\n");
    return paragraph.repeated(paragraphs);
}

// Sentences of 17 words in small letters, full stops only: espeak-ng reads on over such a
// stop, and a piece ending there would end a sentence the whole text never ends.
QString plainSentences(int words) {
    const QStringList vocabulary =
        QStringLiteral(
            "the morning train left the station on time while a quiet crowd watched the rain fall "
            "over old roofs and narrow streets where children played near the river bank")
            .split(u' ');
    QString text;
    for (int i = 0; i < words; ++i)
        text += vocabulary[(i * 7 + i / 13) % vocabulary.size()] +
                QLatin1String(i % 17 == 16 ? ". " : " ");
    return text;
}

// A save cut into pieces for many workers is the very file one worker saves, with the very
// events: each piece is spoken by a fresh copy of its engine, whichever worker speaks it.
TEST_F(ParallelSave, GivesTheFileAndTheEventsOfOneWorker) {
    const struct Case {
        const char* name;
        QString text;
        int flags;
    } cases[] = {
        {"prose", proseText(6), SpVoice::kAsync | SpVoice::kIsNotXML},
        {"one long paragraph", proseText(6).replace(QStringLiteral("\n\n"), QStringLiteral(" ")),
         SpVoice::kAsync | SpVoice::kIsNotXML},
        {"numbered sentences", numberedSentences(60), SpVoice::kAsync},
        {"plain sentences in small letters", plainSentences(600), SpVoice::kAsync},
        {"marks and voices", markedText(40), SpVoice::kAsync | SpVoice::kIsXML},
        {"engines and rates", enginesText(24), SpVoice::kAsync | SpVoice::kIsXML},
        {"Festival voices", festivalText(16), SpVoice::kAsync | SpVoice::kIsXML},
        {"Festival alone",
         QStringLiteral("<speak><voice name=\"kal_diphone\">") + numberedSentences(40) +
             QStringLiteral("</voice></speak>"),
         SpVoice::kAsync | SpVoice::kIsXML},
        // Festival's utterances end at clauses too, inside the pieces.
        {"Festival clauses",
         QStringLiteral("<speak><voice name=\"kal_diphone\">") + clausedSentences(30) +
             QStringLiteral("</voice></speak>"),
         SpVoice::kAsync | SpVoice::kIsXML},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Saved one = save(c.text, 1, c.flags);
        const Saved four = save(c.text, 4, c.flags);
        EXPECT_TRUE(one.failures.isEmpty() && four.failures.isEmpty());
        ASSERT_TRUE(one.info.ok && four.info.ok);
        EXPECT_EQ(four.info.frames, one.info.frames);
        EXPECT_TRUE(four.bytes == one.bytes) << "the files differ";
        ASSERT_EQ(four.events.size(), one.events.size());
        for (std::size_t i = 0; i < one.events.size(); ++i) {
            const VoiceEvent &a = one.events[i], &b = four.events[i];
            EXPECT_TRUE(a.type == b.type && a.streamPos == b.streamPos && a.a == b.a &&
                        a.b == b.b && a.c == b.c && a.d == b.d && a.text == b.text)
                << "event " << i << " of type " << int(a.type) << " at " << a.streamPos;
        }
    }
}

// The same text, voice and format give the same file every time: in a fresh voice or after
// other speech in other voices, with one worker or many, as WAV and as FLAC, for one sentence
// (no pieces) and for many.
TEST_F(ParallelSave, TheSameTextSavedTwiceIsTheSameFileByteForByte) {
    const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog, twice.");
    const QString sentences = numberedSentences(40);
    for (const SoundFileType type : {SoundFileType::Wave, SoundFileType::Flac}) {
        for (const QString& text : {sentence, sentences}) {
            SCOPED_TRACE(testing::Message() << int(type) << " " << text.size());
            std::optional<QByteArray> first;
            for (const int workers : {1, 4}) {
                const SaveWorkers setting(workers);
                SpVoice voice;
                const SpObjectTokenPtr own = voice.Voice();
                const Saved fresh =
                    saveWith(voice, text, SpVoice::kAsync, QStringLiteral("fresh.x"), type);
                // Other speech first, in another voice and in this one.
                const SpObjectTokenPtr german = test::voiceFor(voice, QStringLiteral("de"));
                ASSERT_TRUE(german);
                voice.setVoice(german);
                saveWith(voice, QStringLiteral("Etwas ganz anderes zuerst. Und noch ein Satz."),
                         SpVoice::kAsync, QStringLiteral("other.x"), type);
                voice.setVoice(own);
                saveWith(voice, QStringLiteral("Something else, and 42 more words? Yes!"),
                         SpVoice::kAsync, QStringLiteral("other.x"), type);
                const Saved after =
                    saveWith(voice, text, SpVoice::kAsync, QStringLiteral("after.x"), type);
                ASSERT_GT(fresh.bytes.size(), 1000);
                EXPECT_TRUE(after.bytes == fresh.bytes) << workers << " workers";
                if (!first)
                    first = fresh.bytes;
                EXPECT_TRUE(fresh.bytes == *first) << workers << " workers against one";
            }
        }
    }
}

void expectEverySentenceOnceInOrder(const QString& text, const Saved& saved, int sentences) {
    QStringList numbers;
    for (const auto& e : only(saved.events, T::Word))
        if (text.at(e.a).isDigit())
            numbers << text.mid(e.a, e.b);
    QStringList expected;
    for (int i = 1; i <= sentences; ++i)
        expected << QString::number(i);
    EXPECT_EQ(numbers, expected);
}

TEST_F(ParallelSave, SpeaksEverySentenceOnceInOrder) {
    const QString text = numberedSentences(150);
    expectEverySentenceOnceInOrder(text, save(text, 4), 150);
}

// The workers of a save stay a while, and the voice's next save runs on them: no process is
// started for it, and it speaks its own text whole.
TEST_F(ParallelSave, TheNextSaveRunsOnTheWorkersOfTheLast) {
    const SaveWorkers setting(4);
    SpVoice voice;
    VoiceEvents events{voice};
    std::set<int> spares;
    for (int sentences : {90, 120}) {
        SCOPED_TRACE(sentences);
        events.events.clear();
        const QString text = numberedSentences(sentences);
        auto file = std::make_shared<SpFileStream>();
        file->Open(dir.filePath(QStringLiteral("out%1.wav").arg(sentences)), 3, false);
        voice.setAudioOutputStream(file);
        const int stream = voice.Speak(text, SpVoice::kAsync);
        ASSERT_TRUE(voice.WaitUntilDone(-1));
        ASSERT_TRUE(events.waitForEnd(stream, 60000));
        voice.setAudioOutputStream(nullptr);
        file->Close();
        expectEverySentenceOnceInOrder(text, {events.events, events.failures, {}, {}}, sentences);
        std::set<int> running = test::runningWorkers();
        running.erase(int(voice.workerProcessId()));
        if (spares.empty()) {
            EXPECT_EQ(running.size(), 4u);
            spares = running;
        } else {
            EXPECT_EQ(running, spares);
        }
    }
}

// A save spoken wholly in Flite voices runs Flite's workers alone: no espeak-ng worker beside
// each piece's, where it would only cost a process start and its memory.
TEST_F(ParallelSave, ASaveInFliteVoicesStartsFlitesWorkersAlone) {
    const SaveWorkers setting(4);
    SpVoice voice;
    VoiceEvents events{voice};
    const QString text = QStringLiteral("<speak><voice name=\"cmu_us_slt\">") +
                         numberedSentences(40) + QStringLiteral("</voice></speak>");
    auto file = std::make_shared<SpFileStream>();
    file->Open(dir.filePath(QStringLiteral("slt.wav")), 3, false);
    voice.setAudioOutputStream(file);
    const int stream = voice.Speak(text, SpVoice::kAsync | SpVoice::kIsXML);
    ASSERT_TRUE(voice.WaitUntilDone(-1));
    ASSERT_TRUE(events.waitForEnd(stream, 60000));
    voice.setAudioOutputStream(nullptr);
    file->Close();
    EXPECT_TRUE(events.failures.isEmpty());
    // The voice's own workers, one per engine, and the save's, up to four, kept as spares.
    EXPECT_EQ(test::runningWorkers("talvira-synth").size(), 1u);
    const std::size_t flite = test::runningWorkers("talvira-flite").size();
    EXPECT_GE(flite, 2u);
    EXPECT_LE(flite, 5u);
}

// Each piece is a document of its own: what is open at its start is opened again, what is
// open at its end is closed, and it runs on through the next piece's first word.
TEST(ParallelCut, PiecesReopenAndCloseWhatIsOpenAtTheirCuts) {
    const std::string text = "<speak>One. <voice name=\"de\">Zwei. <prosody rate=\"slow\">Drei. "
                             "Vier.</prosody> F\xc3\xbcnf.</voice> Six.</speak>";
    const auto starts = enginetext::sentenceStarts(text, true);
    ASSERT_EQ(starts.size(), 6u);
    const auto pieces = enginetext::cutAt(text, true, {starts[3], starts[5]}, starts);
    ASSERT_EQ(pieces.size(), 3u);
    // A piece runs on through the next one's first word, and closes what is open there.
    EXPECT_EQ(pieces[0].text, "<speak>One. <voice name=\"de\">Zwei. <prosody rate=\"slow\">Drei. "
                              "Vier.</prosody></voice></speak>");
    EXPECT_EQ(pieces[1].text, "<speak><voice name=\"de\"><prosody rate=\"slow\">Vier.</prosody> "
                              "F\xc3\xbcnf.</voice> Six.</speak>");
    EXPECT_EQ(pieces[1].prefixCodePoints, 45);
    EXPECT_EQ(pieces[2].text, "<speak><voice name=\"de\"></voice>Six.</speak>");
    EXPECT_EQ(pieces[1].from, starts[3]);
    EXPECT_EQ(pieces[1].to, starts[5]);
    // Where another engine takes over the cut is exact: no piece runs on past it, and the run
    // after it does not enter the voice closed before it again.
    const int back = enginetext::voiceSwitches(text).back().index;
    const auto runs = enginetext::cutAt(text, true, {starts[3], back}, starts, {back});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].text, "<speak><voice name=\"de\"><prosody rate=\"slow\">Vier.</prosody> "
                            "F\xc3\xbcnf.</voice></speak>");
    EXPECT_EQ(runs[2].text, "<speak> Six.</speak>");
    EXPECT_TRUE(runs[0].opensRun && !runs[1].opensRun && runs[2].opensRun);
    // Tags between two sentences keep them together: no cut there.
    EXPECT_EQ(enginetext::untaggedSentenceStarts(text, true),
              std::vector<int>({starts[0], starts[3]}));
    // A dash speaks no word, so it gives no word to cut at: the run-on takes the next one too.
    const std::string plain = "One. \xe2\x80\x94 Two more. Three.";
    const auto plainPieces = enginetext::cutAt(plain, false, {5}, {0, 5, 17});
    ASSERT_EQ(plainPieces.size(), 2u);
    EXPECT_EQ(plainPieces[0].text, "One. \xe2\x80\x94 Two");
    EXPECT_EQ(plainPieces[1].text, "\xe2\x80\x94 Two more. Three.");
}

// A text is cut only where every engine ends the sentence before the cut itself.
TEST(ParallelCut, CutsStandWhereEveryEngineEndsTheSentence) {
    const struct {
        const char* text;
        std::vector<std::string> starts; // the sentences' first words
    } kCases[] = {
        {"One two. Three four. And five.", {"One", "Three", "And"}},
        {"it rains. the end. Then more.", {"it", "Then"}},
        {"Ask why? then go! now stop.", {"Ask", "then", "now"}},
        // After what may be an abbreviation, or before a digit, neither engine is sure.
        {"We met Mr. Smith. At 5 p.m. Nobody came. He left at 6. 7 came.", {"We", "At", "He"}},
        {"See U.S. Army. And e.g. Bob. Or Go. Now.", {"See", "And"}},
        // A quote or a bracket before the capital: the cut stands at the letter, so that each
        // piece speaks the quote's pause where the whole text does.
        {"\"Quoted.\" Next one. (Paren.) Then.", {"\"Quoted.\"", "Next", "Paren.)", "Then."}},
        {"It ends. \"License\" shall. [See] this. \"small\" not. \xe2\x80\x9c"
         "Curly\xe2\x80\x9d not.",
         {"It", "License\"", "See]"}},
        {"a line.\nnext line.\n\nnew paragraph.", {"a", "new"}},
    };
    for (const auto& c : kCases) {
        const std::string text = c.text;
        std::vector<std::string> words;
        for (const int start : enginetext::untaggedSentenceStarts(text, false))
            words.push_back(text.substr(std::size_t(start),
                                        text.find(' ', std::size_t(start)) - std::size_t(start)));
        EXPECT_EQ(words, c.starts) << c.text;
    }
}

// In markup a sentence or a paragraph element is a sentence of its own, full stop or none, as
// every engine speaks it; other tags end no sentence.
TEST(ParallelCut, SentenceAndParagraphElementsAreSentencesOfTheirOwn) {
    const std::string text = "<speak><p><s>one two</s><s>three <emphasis>four</emphasis> "
                             "five</s></p><p>six</p> seven. Eight</speak>";
    std::vector<std::string> words;
    for (const int start : enginetext::sentenceStarts(text, true))
        words.push_back(text.substr(
            std::size_t(start), text.find_first_of(" <", std::size_t(start)) - std::size_t(start)));
    EXPECT_EQ(words, std::vector<std::string>({"one", "three", "six", "seven.", "Eight"}));
}

// The pieces are whole sentences. The first ones grow and the last ones shrink, so that the
// workers neither wait for the reader at the start (the first pieces would end together while
// it reads the first) nor for the last piece at the end.
TEST(ParallelCut, PiecesGrowAtTheStartAndShrinkAtTheEnd) {
    struct Case {
        int length;
        int sentence; // code points per sentence
        int workers;
    };
    for (const Case c :
         {Case{12000, 100, 8}, Case{1200000, 100, 8}, Case{12000, 37, 4}, Case{50000, 60, 2}}) {
        SCOPED_TRACE(testing::Message() << c.length << " / " << c.sentence << " / " << c.workers);
        std::vector<int> starts;
        for (int s = 0; s < c.length; s += c.sentence)
            starts.push_back(s);
        const std::vector<int> cuts = ParallelParts::cutsFor(starts, c.length, c.workers);
        std::vector<int> sizes;
        int last = 0;
        for (int cut : cuts) {
            ASSERT_GT(cut, last);
            ASSERT_EQ(cut % c.sentence, 0);
            sizes.push_back(cut - last);
            last = cut;
        }
        sizes.push_back(c.length - last);
        const auto n = static_cast<std::size_t>(c.workers);
        ASSERT_GT(sizes.size(), 3 * n);
        const int largest = *std::max_element(sizes.begin(), sizes.end());
        // No piece too large to keep a few of them waiting in memory.
        EXPECT_LE(largest, 600 + c.sentence);
        EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.begin() + c.workers));
        EXPECT_LE(sizes.front(), largest / 2);
        // The last pieces get smaller; the text's last sentence may be left to the last one.
        const std::vector<int> tail(sizes.end() - c.workers - 1, sizes.end() - 1);
        EXPECT_TRUE(std::is_sorted(tail.rbegin(), tail.rend()));
        EXPECT_LE(tail.back(), largest / 2);
        EXPECT_LE(sizes.back(), 80 + c.sentence);
    }
    // A text too short to share out stays whole.
    EXPECT_TRUE(ParallelParts::cutsFor({0, 40}, 70, 8).empty());
}

// A sentence far longer than the pieces wanted is a piece of its own: the cut before it is not
// passed over for the one after it, which would add the sentences before it to the longest
// piece of all.
TEST(ParallelCut, ALongSentenceIsCutOffFromThoseBeforeIt) {
    std::vector<int> starts;
    for (int s = 0; s <= 1000; s += 100)
        starts.push_back(s);
    for (int s = 2400; s < 12000; s += 100)
        starts.push_back(s);
    const std::vector<int> cuts = ParallelParts::cutsFor(starts, 12000, 8);
    const auto at = std::find(cuts.begin(), cuts.end(), 1000);
    ASSERT_NE(at, cuts.end());
    ASSERT_NE(at + 1, cuts.end());
    EXPECT_EQ(at[1], 2400);
}

} // namespace
} // namespace talvira
