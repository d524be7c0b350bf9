// SpVoice speaking with Flite's voices: into wave files and to the null sink, with its words,
// marks, phonemes and visemes, beside espeak-ng in the same voice object; a Flite worker that
// dies is reported like espeak-ng's.

#include "SpVoiceTestSupport.h"
#include "TempDir.h"
#include "WavFiles.h"
#include "WorkerProcesses.h"

#include "MonitorRecorder.h"
#include "PulseServer.h"

#include "platform/speech/base/AudioFormat.h"
#include "platform/speech/output/SpeechStreams.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <csignal>

namespace talvira {
namespace {

using test::VoiceEvent;
using test::VoiceEvents;
using T = VoiceEvent::Type;

// Shared by the tests below: a voice object with a recorder of its events, and a directory for the
// wave files. GoogleTest builds a new fixture for each test, so voice settings and recorded events
// do not carry over from one test to the next.
class SpVoiceFlite : public ::testing::Test {
protected:
    // A missing voice is recorded as a failure without stopping the test, so the caller goes on
    // with a null token. A test that can do without a voice has to search the list itself.
    SpObjectTokenPtr voiceById(const QString& id) {
        for (const SpObjectTokenPtr& t : voice.GetVoices())
            if (t->Id() == id)
                return t;
        ADD_FAILURE() << "no voice " << id.toStdString();
        return nullptr;
    }
    // Returns the path of the file written, ready for the wave readers. `type` is the code of a
    // stream format, the same number that audioFormatByCode() takes. The events add to those
    // already kept, so tests that speak more than once clear the recorder in between.
    QString speakToFile(const QString& text, int flags, int type, const QString& name) {
        return test::speakToFile(voice, events, dir.filePath(name), text, flags, type);
    }
    // The voice set and a first text spoken with it, so that the next stream starts from that
    // voice with no events kept; the voice's notices from then on go into `notices`.
    void startFrom(const SpObjectTokenPtr& token, QStringList& notices) {
        voice.setVoice(token);
        speakToFile(QStringLiteral("Hi."), SpVoice::kAsync, 22, QStringLiteral("first.wav"));
        // Both this and the connection below come after the first text, so neither its events nor
        // its notices reach the test.
        events.events.clear();
        // The lambda holds a reference to the caller's list and stays connected as long as the
        // voice lives, so the list must exist whenever the voice gives a notice.
        QObject::connect(&voice, &SpVoice::noticed, &voice,
                         [&notices](const QString& why) { notices << why; });
    }

    test::TempDir dir;
    SpVoice voice;
    // Built from `voice`, so it must be declared after it. Members are destroyed in reverse order:
    // the recorder goes before the voice it listens to, and the directory last.
    VoiceEvents events{voice};
};

// More than five voices are required because the five of Flite must not be the whole list: the
// first entry has to belong to another engine.
TEST_F(SpVoiceFlite, ListsTheFiveVoicesAfterTheLocalesOwn) {
    const auto voices = voice.GetVoices();
    ASSERT_GT(voices.Count(), 5);
    EXPECT_FALSE(voices.Item(0)->GetDescription().contains(QStringLiteral("Flite")));
    int flite = 0;
    // Each match adds one. The whole bracketed text is compared, so a voice with the right engine
    // but another language in its description would not be counted.
    for (const SpObjectTokenPtr& t : voices)
        flite += t->GetDescription().contains(QStringLiteral("(Flite, English America)"));
    EXPECT_EQ(flite, 5);
}

// The attributes come from each engine's own word for its voices: espeak-ng's voice files,
// Flite's table, Festival's declarations read without starting it.
TEST_F(SpVoiceFlite, EachEnginesVoicesSayTheirLanguageGenderAndEngine) {
    const struct {
        QString id, language, gender, vendor;
        // Marks a voice that may be missing from the machine. The rows that leave it out get
        // false, and their voices must be there.
        bool festival = false;
    } cases[] = {
        {"gmw/en-US", "en-us", "Male", "espeak-ng"},
        {"gmw/en", "en-gb", "Male", "espeak-ng"},
        {"cmu_us_slt", "en-us", "Female", "Flite"},
        {"cmu_us_awb", "en-us", "Male", "Flite"},
        {"kal_diphone", "en-us", "Male", "Festival", true},
        {"cmu_us_slt_arctic_hts", "en-us", "Female", "Festival", true},
        {"msu_ru_nsh_clunits", "ru", "Male", "Festival", true},
    };
    QStringList notInstalled;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        // Searched by hand, as voiceById() would record a failure for a Festival voice that is
        // merely not installed.
        SpObjectTokenPtr token;
        for (const SpObjectTokenPtr& t : voice.GetVoices())
            if (t->Id() == c.id)
                token = t;
        if (!token && c.festival) {
            notInstalled.append(c.id);
            continue;
        }
        ASSERT_TRUE(token);
        EXPECT_EQ(token->GetAttribute("Language"), c.language);
        EXPECT_EQ(token->GetAttribute("Gender"), c.gender);
        // The same attribute under a lower-case name: the lookup must not depend on the case of
        // the letters.
        EXPECT_EQ(token->GetAttribute("gender"), c.gender);
        EXPECT_EQ(token->GetAttribute("Vendor"), c.vendor);
        // No voice of these engines gives its age, nor anything by another name.
        EXPECT_EQ(token->GetAttribute("Age"), QString());
        EXPECT_EQ(token->GetAttribute("Colour"), QString());
    }
    // The window's voice list shows the descriptions alone, as before.
    EXPECT_EQ(voiceById("cmu_us_slt")->GetDescription(), "SLT (Flite, English America)");
    // Left to the end so that the voices that are installed have been checked first. The test then
    // shows as skipped, with the missing ones named, instead of passing as if all had been looked
    // at.
    if (!notInstalled.isEmpty())
        GTEST_SKIP() << "Festival voices not installed (scripts/install-deps installs them): "
                     << notInstalled.join(", ").toStdString();
}

TEST_F(SpVoiceFlite, SpeaksIntoFilesOfSeveralFormatsWithWordsWhereTheyStand) {
    const QString text = QStringLiteral("Hello, w\u00f6rld! It's 42 o'clock.");
    const QStringList words = {"Hello", "w\u00f6rld", "It's", "42", "o'clock"};
    for (const char* id : {"cmu_us_slt", "cmu_us_kal"}) {
        voice.setVoice(voiceById(QString::fromLatin1(id)));
        // The length in seconds of the first format's file, with 0 meaning not measured yet. It
        // starts again for each voice, since two voices need not take the same time.
        double reference = 0;
        // 8 kHz 8-bit mono, 22 kHz 16-bit mono, 48 kHz 16-bit stereo.
        for (const int code : {4, 22, 39}) {
            const AudioFormatInfo* format = &audioFormatByCode(code);
            SCOPED_TRACE(std::string(id) + " " + format->name);
            // The recorder gathers across streams, so without this the second format would show
            // the words twice.
            events.events.clear();
            const QString path = speakToFile(text, SpVoice::kAsync, code,
                                             QString::fromLatin1(format->name) + ".wav");
            EXPECT_EQ(events.words(text), words);
            EXPECT_EQ(events.count(T::Sentence), 2);
            test::expectStreamPositionOrder(events);
            const auto info = test::readWavInfo(path);
            ASSERT_TRUE(info.ok) << info.error.toStdString();
            EXPECT_EQ(info.rate, format->pcm.rate);
            EXPECT_EQ(info.channels, format->pcm.channels);
            const double seconds = double(info.frames) / info.rate;
            if (reference == 0)
                reference = seconds;
            // Changing rate, sample size or channels must not change how long the speech lasts. If
            // the 8 kHz file lasts 2 s, the other two must last between 1.9 and 2.1 s.
            EXPECT_NEAR(seconds, reference, 0.05 * reference);
            // A file of the right length could still be empty of speech, so its loudness is
            // checked too.
            EXPECT_GT(test::rmsOf(test::readWavSamples(path)), 100.0);
        }
        EXPECT_TRUE(events.failures.isEmpty());
    }
}

TEST_F(SpVoiceFlite, MarksPhonemesAndVisemesFollowAFliteVoice) {
    voice.setVoice(voiceById(QStringLiteral("cmu_us_rms")));
    const QString text = QStringLiteral("<mark name=\"start\"/>Shoe <mark name=\"a\"/>boat. "
                                        "<say-as interpret-as=\"characters\">Three</say-as> "
                                        "<bookmark mark=\"42\"/>four.<mark name=\"end\"/>");
    speakToFile(text, SpVoice::kAsync | SpVoice::kIsXML, 22, QStringLiteral("m.wav"));
    // Both ways of writing a mark come out alike, in their place among the words: "start" before
    // the first word and "end" after the last. "Three" is read as characters and yet gives a
    // single word event.
    EXPECT_EQ(test::wordsAndMarks(events, text),
              QStringList({"#start", "Shoe", "#a", "boat", "Three", "#42", "four", "#end"}));
    const auto phonemes = events.of(T::Phoneme);
    const auto visemes = events.of(T::Viseme);
    ASSERT_GT(phonemes.size(), 8u);
    // Fatal on a mismatch because the loop below uses one index for both lists.
    ASSERT_EQ(phonemes.size(), visemes.size());
    bool sawLips = false, sawShoe = false;
    for (size_t i = 0; i < visemes.size(); ++i) {
        EXPECT_EQ(visemes[i].streamPos, phonemes[i].streamPos);
        sawLips |= visemes[i].d == 21; // the b of "boat"
        sawShoe |= visemes[i].d == 16; // the sh of "shoe"
    }
    EXPECT_TRUE(sawLips);
    EXPECT_TRUE(sawShoe);
    EXPECT_TRUE(events.failures.isEmpty());
}

// Both texts go to one recorder that is not cleared in between, so the counts at the end cover the
// two streams: one voice change each, and two words each.
TEST_F(SpVoiceFlite, SwitchingEnginesBetweenSpeaksRaisesVoiceChange) {
    voice.setVoice(voiceById(QStringLiteral("cmu_us_awb")));
    speakToFile(QStringLiteral("Flite first."), SpVoice::kAsync, 22, QStringLiteral("a.wav"));
    voice.setVoice(voice.GetVoices().Item(0));
    speakToFile(QStringLiteral("Then espeak."), SpVoice::kAsync, 22, QStringLiteral("b.wav"));
    const auto changes = events.of(T::Voice);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].text, QStringLiteral("AWB (Flite, English America)"));
    // The change carries the description of the new voice, not its id, which is why it is compared
    // with GetDescription().
    EXPECT_EQ(changes[1].text, voice.GetVoices().Item(0)->GetDescription());
    EXPECT_EQ(events.count(T::Word), 4);
}

TEST_F(SpVoiceFlite, MarkupSwitchesBetweenFliteVoicesOfOneRate) {
    voice.setVoice(voiceById(QStringLiteral("cmu_us_slt")));
    const QString plain = QStringLiteral("<speak>Hello world again</speak>");
    const QString switched =
        QStringLiteral("<speak>Hello <voice name=\"cmu_us_rms\">world</voice> again</speak>");
    // Saves the text and gives the length of its file in frames, a measure that can be compared
    // between the two saves.
    const auto frames = [&](const QString& text, const QString& name) {
        return test::readWavInfo(speakToFile(text, SpVoice::kAsync | SpVoice::kIsXML, 22, name))
            .frames;
    };
    const auto alone = frames(plain, QStringLiteral("plain.wav"));
    // Drops the events of the plain text, whose words and voice change would otherwise stand
    // before those of the switched one.
    events.events.clear();
    const auto mixed = frames(switched, QStringLiteral("switched.wav"));
    EXPECT_EQ(events.words(switched), QStringList({"Hello", "world", "again"}));
    QStringList changes;
    for (const auto& e : events.of(T::Voice))
        changes << e.text;
    // One change where the element opens and one where it closes. SLT is not listed at the start,
    // because the plain text was already spoken with it.
    EXPECT_EQ(changes,
              QStringList({"RMS (Flite, English America)", "SLT (Flite, English America)"}));
    // The male voice speaks the middle word: the audio is not SLT's alone.
    EXPECT_NE(alone, mixed);
    EXPECT_TRUE(events.failures.isEmpty());
}

// espeak-ng, then SLT (16 kHz), espeak-ng again, then Kal (8 kHz), in one text.
const QString kFourRuns = QStringLiteral(
    "<speak>One two three. <voice name=\"cmu_us_slt\">Four <prosody rate=\"slow\">five "
    "<mark name=\"m\"/>six.</prosody></voice> Seven eight nine. <voice name=\"kal\">Ten "
    "eleven twelve.</voice></speak>");
// Three words to each run, so the runs begin at words 0, 3, 6 and 9. The tests below use these
// indexes, and a change to the text has to keep them in step.
const QStringList kFourRunsWords = {"One",   "two",   "three", "Four", "five",   "six",
                                    "Seven", "eight", "nine",  "Ten",  "eleven", "twelve"};

// The Word texts with a VoiceChange's description before the word it comes at.
QStringList wordsAndVoices(const VoiceEvents& events, const QString& text) {
    QStringList out;
    // Stream position of a voice change still waiting for its word, or -1 when there is none.
    qint64 voiceAt = -1;
    for (const auto& e : events.events) {
        if (e.type == T::Voice) {
            // Only the first word of the description is kept, so "SLT (Flite, English America)"
            // becomes "@SLT".
            out << QStringLiteral("@") + e.text.section(u' ', 0, 0);
            voiceAt = e.streamPos;
        } else if (e.type == T::Word) {
            // A change must stand at the very position of the word that follows it. Clearing
            // voiceAt afterwards limits the check to that first word; later words of the run lie
            // further on.
            if (voiceAt >= 0) {
                EXPECT_EQ(e.streamPos, voiceAt) << text.mid(e.a, e.b).toStdString();
            }
            voiceAt = -1;
            out << text.mid(e.a, e.b);
        }
    }
    return out;
}

QStringList fourRunsWithVoices(const QString& espeak) {
    // Inserted from the back to the front, so that each index still counts in the plain word list.
    // Starting with 3 would push the later places along by one and then two. The result reads One
    // two three @SLT Four five six, then the espeak-ng voice before Seven and @Kal before Ten.
    QStringList out = kFourRunsWords;
    out.insert(9, QStringLiteral("@Kal"));
    out.insert(6, QStringLiteral("@") + espeak);
    out.insert(3, QStringLiteral("@SLT"));
    return out;
}

TEST_F(SpVoiceFlite, MarkupSwitchesEnginesAndRatesWithinOneText) {
    const SpObjectTokenPtr espeak = test::voiceFor(voice, QStringLiteral("en-US"));
    ASSERT_TRUE(espeak);
    voice.setVoice(espeak);
    const QString path =
        speakToFile(kFourRuns, SpVoice::kAsync | SpVoice::kIsXML, 22, QStringLiteral("runs.wav"));
    const QString name = espeak->GetDescription().section(u' ', 0, 0);
    EXPECT_EQ(wordsAndVoices(events, kFourRuns), fourRunsWithVoices(name));
    // Marks are counted among the words here but voices are not: One, two, three, Four and five
    // take 0 to 4, so the mark before "six" is entry 5.
    EXPECT_EQ(test::wordsAndMarks(events, kFourRuns).indexOf(QStringLiteral("#m")), 5);
    // Each run is one sentence, so the Sentence events must start at the same characters as the
    // runs' first words, with none added and none lost at a switch.
    QList<int> sentences, runStarts;
    for (const auto& e : events.of(T::Sentence))
        sentences << e.a;
    for (int w : {0, 3, 6, 9})
        runStarts << events.of(T::Word)[std::size_t(w)].a;
    EXPECT_EQ(sentences, runStarts);
    // Each Sentence spans what it says, less the tags that close it or open the next.
    QStringList sentenceTexts;
    for (const auto& e : events.of(T::Sentence))
        sentenceTexts << kFourRuns.mid(e.a, e.b);
    EXPECT_EQ(sentenceTexts.join(u'|').toStdString(),
              "One two three.|Four <prosody rate=\"slow\">five <mark name=\"m\"/>six.|Seven "
              "eight nine.|Ten eleven twelve.");
    // A run's VoiceChange comes before the Sentence its voice begins with, at the same byte.
    QStringList voicesAndSentences;
    for (const auto& e : events.events)
        if (e.type == T::Voice || e.type == T::Sentence)
            voicesAndSentences << (e.type == T::Sentence ? QStringLiteral("Sentence")
                                                         : u'@' + e.text.section(u' ', 0, 0));
    EXPECT_EQ(voicesAndSentences.join(u' ').toStdString(),
              ("Sentence @SLT Sentence @" + name + " Sentence @Kal Sentence").toStdString());
    test::expectStreamPositionOrder(events);
    EXPECT_TRUE(events.failures.isEmpty());
    // A copy, because the loop below clears the recorder before it speaks each run alone.
    const std::vector<VoiceEvent> mixed = events.events;

    // Each run spoken alone by its own voice: the stretch of the whole file from its first
    // word to the next run's lasts as long, is not silent, and has the phonemes of its engine.
    const auto samples = test::readWavSamples(path);
    // The runs without their <voice> elements, since setVoice() chooses the voice here. The
    // prosody and the mark stay in, so that the second run is as slow as it is within the whole
    // text.
    const QStringList runs = {
        QStringLiteral("One two three."),
        QStringLiteral("Four <prosody rate=\"slow\">five <mark name=\"m\"/>six.</prosody>"),
        QStringLiteral("Seven eight nine."), QStringLiteral("Ten eleven twelve.")};
    const QString voices[] = {espeak->Id(), QStringLiteral("cmu_us_slt"), espeak->Id(),
                              QStringLiteral("cmu_us_kal")};
    std::vector<qint64> firstWord; // the byte of each run's first word in the whole file
    for (int w : {0, 3, 6, 9})
        firstWord.push_back(events.of(T::Word)[std::size_t(w)].streamPos);
    // The end of the file closes the last run, giving every run r a stretch from entry r to entry
    // r + 1. Stream positions are bytes and a sample is two bytes, hence the doubling.
    firstWord.push_back(qint64(samples.size()) * 2);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(runs[r].toStdString());
        voice.setVoice(voiceById(voices[r]));
        events.events.clear();
        const QString alone =
            speakToFile(QStringLiteral("<speak>%1</speak>").arg(runs[r]),
                        SpVoice::kAsync | SpVoice::kIsXML, 22, QStringLiteral("run%1.wav").arg(r));
        const auto words = events.of(T::Word);
        ASSERT_EQ(words.size(), 3u);
        // The time from the first word to the end of the file, leaving out the opening pause. With
        // 33075 frames and the first word at byte 4410, that is (33075 - 2205) / 22050 = 1.4 s,
        // and the stretch may then differ by 0.2 + 0.14 = 0.34 s.
        const double aloneSeconds =
            double(test::readWavInfo(alone).frames - words.front().streamPos / 2) / 22050;
        // From bytes back to sample indexes, for cutting the run out of the samples read above.
        const auto from = std::size_t(firstWord[std::size_t(r)] / 2);
        const auto to = std::size_t(firstWord[std::size_t(r) + 1] / 2);
        ASSERT_LT(from, to);
        // The stretch holds this run's speech and the next one's opening pause.
        EXPECT_NEAR(double(to - from) / 22050, aloneSeconds, 0.2 + 0.1 * aloneSeconds);
        const std::vector<std::int16_t> stretch(samples.begin() + std::ptrdiff_t(from),
                                                samples.begin() + std::ptrdiff_t(to));
        EXPECT_GT(test::rmsOf(stretch), 300.0);
        // `phonemes` counts the events that fall within this run's stretch of the whole text,
        // `same` those of the run spoken alone. The latter also starts at the first word, so that
        // both leave out whatever comes before it. The counts may differ by three.
        int phonemes = 0, same = 0;
        for (const auto& e : mixed)
            if (e.type == T::Phoneme && e.streamPos >= qint64(from) * 2 &&
                e.streamPos < qint64(to) * 2)
                ++phonemes;
        for (const auto& e : events.of(T::Phoneme))
            same += e.streamPos >= words.front().streamPos;
        EXPECT_NEAR(phonemes, same, 3);
    }
}

// A <voice> that asks for a language, a gender: the voice that has them speaks, whatever the
// engine of the voice around it, and a language no voice has is said once while the voice
// around it speaks on.
TEST_F(SpVoiceFlite, MarkupChoosesAVoiceByItsAttributesForAFliteVoice) {
    QStringList notices;
    // SLT has already spoken when recording begins, so the expected list has no "@SLT" before
    // "Hello".
    startFrom(voiceById(QStringLiteral("cmu_us_slt")), notices);
    const QString text = QStringLiteral(
        "<speak>Hello there. <voice xml:lang=\"fr\">Bonjour tout le monde.</voice> And back. "
        "<voice xml:lang=\"tlh\">Qapla now.</voice> <voice gender=\"male\">A man.</voice> "
        "<voice xml:lang=\"tlh\">Qapla.</voice></speak>");
    speakToFile(text, SpVoice::kAsync | SpVoice::kIsXML, 22, QStringLiteral("chosen.wav"));
    // The unknown language changes nothing the first time, as SLT is already speaking. The second
    // time it follows the male voice, so "@SLT" shows the return to the surrounding voice and not
    // a choice made for "tlh".
    EXPECT_EQ(wordsAndVoices(events, text),
              QStringList({"Hello", "there", "@French", "Bonjour", "tout", "le", "monde", "@SLT",
                           "And", "back", "Qapla", "now", "@AWB", "A", "man", "@SLT", "Qapla"}));
    // The text has two such elements, but the list holds a single notice.
    EXPECT_EQ(notices, QStringList({"<voice xml:lang=\"tlh\"> matches no installed voice; the "
                                    "voice around it speaks on"}));
    EXPECT_TRUE(events.failures.isEmpty());

    // The French is espeak-ng's: its stretch lasts as long as the French voice's own.
    const auto words = events.of(T::Word);
    // Seven words are needed because "Bonjour" is word 2 and "And", the first word after the
    // French, is word 6.
    ASSERT_GE(words.size(), 7u);
    const qint64 from = words[2].streamPos, to = words[6].streamPos;
    const SpObjectTokenPtr french = test::voiceFor(voice, QStringLiteral("fr"));
    ASSERT_TRUE(french);
    voice.setVoice(french);
    events.events.clear();
    // The added "And" gives the text spoken alone a fifth word, so both measurements run from the
    // start of "Bonjour" to the start of "And", including the pause between the sentences.
    speakToFile(QStringLiteral("Bonjour tout le monde. And"), SpVoice::kAsync, 22,
                QStringLiteral("french.wav"));
    const auto aloneWords = events.of(T::Word);
    ASSERT_EQ(aloneWords.size(), 5u);
    // These are differences in bytes, not samples: 22050 samples of two bytes make 44100 bytes a
    // second.
    const double aloneSeconds = double(aloneWords[4].streamPos - aloneWords[0].streamPos) / 44100;
    EXPECT_NEAR(double(to - from) / 44100, aloneSeconds, 0.1 + 0.1 * aloneSeconds);
}

// With an espeak-ng voice in force, espeak-ng makes gender and names such as "en+f3" into
// variants of its own voices: a language switches the voice, the rest switches none.
TEST_F(SpVoiceFlite, MarkupLeavesEspeakNgItsOwnVariantsAndNamesTheLanguagesVoice) {
    const SpObjectTokenPtr english = test::voiceFor(voice, QStringLiteral("en-US"));
    ASSERT_TRUE(english);
    QStringList notices;
    startFrom(english, notices);
    const QString text = QStringLiteral(
        "<speak>Hello there. <voice xml:lang=\"fr-FR\">Bonjour.</voice> <voice "
        "gender=\"female\">A woman.</voice> <voice name=\"en+f3\">Again.</voice> <voice "
        "name=\"en+f3\">Again.</voice></speak>");
    speakToFile(text, SpVoice::kAsync | SpVoice::kIsXML, 22, QStringLiteral("espeak.wav"));
    const QString name = english->GetDescription().section(u' ', 0, 0);
    // "@" with the English voice's name comes once, at the return from French. The words after it
    // follow with no further change, although one element asks for a gender and two for a name.
    EXPECT_EQ(wordsAndVoices(events, text),
              QStringList({"Hello", "there", "@French", "Bonjour", "@" + name, "A", "woman",
                           "Again", "Again"}));
    // The name is used twice and noticed once. Neither the French language nor the gender gives a
    // notice.
    EXPECT_EQ(notices, QStringList({"<voice name=\"en+f3\"> names no installed voice; the "
                                    "engine speaking is given the name as it stands"}));

    // A language no voice has: espeak-ng is not left to take a voice of its own for it (its
    // British English says "tomato" otherwise).
    events.events.clear();
    const QString tlh =
        QStringLiteral("<speak>Tomato. <voice xml:lang=\"tlh\">Tomato.</voice></speak>");
    speakToFile(tlh, SpVoice::kAsync | SpVoice::kIsXML, 22, QStringLiteral("tlh.wav"));
    const auto words = events.of(T::Word);
    ASSERT_EQ(words.size(), 2u);
    // The phonemes of the first "Tomato" and of the second. The comparison below serves as the
    // index: false, or 0, before the second word starts, and true, or 1, from there on.
    std::vector<int> phones[2];
    for (const auto& e : events.of(T::Phoneme))
        if (e.d != 0 && e.streamPos >= words[0].streamPos)
            phones[e.streamPos >= words[1].streamPos].push_back(e.d);
    // Without this, two empty lists would pass as equal.
    EXPECT_FALSE(phones[0].empty());
    EXPECT_EQ(phones[0], phones[1]);
}

TEST_F(SpVoiceFlite, TextInAScriptItHasNoLettersForIsSaidOncePerStreamWithItsWords) {
    voice.setVoice(voiceById(QStringLiteral("cmu_us_slt")));
    QStringList notices;
    // Connected before anything is spoken, because the very first text is already expected to give
    // its notice.
    QObject::connect(&voice, &SpVoice::noticed, &voice,
                     [&](const QString& why) { notices << why; });
    const struct {
        QString text;
        QString scripts;
        int spokenWords; // of the words, those Flite says
    } kCases[] = {
        {QStringLiteral("Привет мир. Как дела?"), QStringLiteral("Cyrillic"), 0},
        {QStringLiteral("你好 世界。"), QStringLiteral("Chinese"), 0},
        {QStringLiteral("مرحبا بالعالم."), QStringLiteral("Arabic"), 0},
        {QStringLiteral("Hello Привет world. 你好 and مرحبا end."),
         QStringLiteral("Cyrillic, Chinese and Arabic"), 4},
        // A save long enough to be cut into pieces, each of which meets Cyrillic.
        {QString(QStringLiteral("Hello there, мир, and good morning to you all. ")).repeated(60),
         QStringLiteral("Cyrillic"), 540},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        events.events.clear();
        notices.clear();
        // The text is passed as plain text, so nothing in it is read as markup.
        const QString path = speakToFile(c.text, SpVoice::kAsync | SpVoice::kIsNotXML, 22,
                                         QStringLiteral("unreadable.wav"));
        // Comparing the whole list checks the number of notices as well as the wording: several
        // scripts in one text share one notice, and the repeated text gives one for all its
        // pieces.
        EXPECT_EQ(notices, QStringList(QStringLiteral("The voice SLT (Flite, English America) has "
                                                      "no letters for %1 text: its words are not "
                                                      "spoken")
                                           .arg(c.scripts)));
        EXPECT_TRUE(events.failures.isEmpty());
        // Every written word has its event, said or not, in order.
        QStringList written =
            c.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Takes one punctuation mark off the end of each piece, so "there," becomes "there" and
        // the Chinese full stop goes as well. What is left is what the word events are expected to
        // span.
        for (QString& w : written)
            w.remove(QRegularExpression(QStringLiteral("[.,?!\u3002]$")));
        EXPECT_EQ(events.words(c.text), written);
        EXPECT_GE(events.count(T::Sentence), 1);
        test::expectStreamPositionOrder(events);
        if (c.spokenWords == 0) {
            // Where no word can be spoken the file still has to be written, and its sound must
            // stay close to silence.
            EXPECT_LT(test::rmsOf(test::readWavSamples(path)), 30.0);
        }
    }
}

// The longest run of 1 ms blocks below a whisper, in ms.
int longestSilenceMs(const std::vector<std::int16_t>& samples, int rate) {
    // At 16000 Hz a block is 16 samples. The count of blocks equals milliseconds exactly only for
    // rates that divide by 1000; at other rates the division rounds down and the blocks are
    // slightly short.
    const std::size_t block = std::size_t(rate / 1000);
    int longest = 0, run = 0;
    // A last piece shorter than a block is left out.
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        const std::vector<std::int16_t> part(samples.begin() + std::ptrdiff_t(at),
                                             samples.begin() + std::ptrdiff_t(at + block));
        // One louder block ends the run and the count starts again from 0.
        run = test::rmsOf(part) < 100 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// The median pitch of the voiced 30 ms frames, in Hz, by autocorrelation between 70 and 400 Hz.
double medianPitch(const std::vector<std::int16_t>& samples, int rate) {
    // 480 samples at 16000 Hz.
    const std::size_t frame = std::size_t(rate * 3 / 100);
    std::vector<double> pitches;
    // Two frames must fit, since the inner loop reads past the frame by up to the longest lag. At
    // 16000 Hz that is 480 + 228 samples, within the 960 asked for here.
    for (std::size_t at = 0; at + 2 * frame <= samples.size(); at += frame) {
        const std::vector<std::int16_t> part(samples.begin() + std::ptrdiff_t(at),
                                             samples.begin() + std::ptrdiff_t(at + frame));
        // Quiet frames are pauses or weak consonants with no clear pitch, and would only blur the
        // median.
        if (test::rmsOf(part) < 1000)
            continue;
        double best = 0;
        int bestLag = 0;
        // A lag is the length of one period in samples, so the highest pitch gives the shortest
        // lag. At 16000 Hz the lags run from 40 to 228, and a best lag of 160 means 100 Hz.
        for (int lag = rate / 400; lag <= rate / 70; ++lag) {
            double sum = 0;
            for (std::size_t i = 0; i < frame; ++i)
                sum += double(samples[at + i]) * samples[at + i + std::size_t(lag)];
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        // The lag stays 0 if no sum was above zero, and there is then no period to divide by.
        if (bestLag > 0)
            pitches.push_back(double(rate) / bestLag);
    }
    // No voiced frame at all gives 0, which callers can tell from a real pitch because those start
    // at about 70 Hz.
    if (pitches.empty())
        return 0;
    // Puts only the middle value in its place, which is enough for the median. With an even count
    // it is the upper of the two middle ones.
    std::nth_element(pitches.begin(), pitches.begin() + std::ptrdiff_t(pitches.size() / 2),
                     pitches.end());
    return pitches[pitches.size() / 2];
}

// Prosody and pauses as SSML asks, measured in saved files against the same words without.
TEST_F(SpVoiceFlite, ProsodyAndBreaksAreHeardAsAsked) {
    voice.setVoice(voiceById(QStringLiteral("cmu_us_awb")));
    const QString words = QStringLiteral("We walked along the river and talked about the weather");
    // Saves the text inside <speak> and gives back its samples. Format 18 is treated as 16000
    // samples a second throughout this test.
    const auto saved = [&](const QString& inner, const QString& name) {
        const QString path =
            speakToFile(QStringLiteral("<speak>%1</speak>").arg(inner),
                        SpVoice::kAsync | SpVoice::kIsXML, 18, name + QStringLiteral(".wav"));
        EXPECT_TRUE(events.failures.isEmpty());
        return test::readWavSamples(path);
    };
    const auto plain = saved(words, QStringLiteral("plain"));
    const double level = test::rmsOf(plain), pitch = medianPitch(plain, 16000);
    const double seconds = double(plain.size()) / 16000;
    // The plain words are the measure for every ratio below, so a silent file or one without a
    // pitch stops the test before anything is divided by it.
    ASSERT_GT(level, 300);
    ASSERT_GT(pitch, 70);
    struct Case {
        const char* attributes;
        double gain, duration, pitch; // against the plain words
        double tolerance;
    };
    // The factors follow from the attributes: +6 dB is 10^(6/20) = 1.995 in amplitude, a rate of
    // 150% takes 1/1.5 = 0.667 of the time, a rate of -20% takes 1/0.8 = 1.25, and +2 semitones is
    // 2^(2/12) = 1.12. Every row also checks that the two properties it does not name stay at 1.
    const Case cases[] = {
        {"volume=\"+6dB\"", 1.995, 1, 1, 0.05}, {"volume=\"-6dB\"", 0.501, 1, 1, 0.05},
        {"volume=\"silent\"", 0, 1, 1, 0.02},   {"volume=\"x-loud\"", 2, 1, 1, 0.05},
        {"volume=\"50\"", 0.5, 1, 1, 0.05},     {"rate=\"x-slow\"", 1, 2, 1, 0.15},
        {"rate=\"fast\"", 1, 0.8, 1, 0.1},      {"rate=\"150%\"", 1, 0.667, 1, 0.1},
        {"rate=\"-20%\"", 1, 1.25, 1, 0.1},     {"pitch=\"x-high\"", 1, 1, 1.3, 0.1},
        {"pitch=\"-20%\"", 1, 1, 0.8, 0.1},     {"pitch=\"+2st\"", 1, 1, 1.12, 0.08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        const auto samples = saved(
            QStringLiteral("<prosody %1>%2</prosody>").arg(QLatin1String(c.attributes), words),
            QStringLiteral("prosody"));
        EXPECT_NEAR(test::rmsOf(samples) / level, c.gain, c.tolerance);
        EXPECT_NEAR(double(samples.size()) / 16000 / seconds, c.duration, c.tolerance);
        // The silent case has no voiced frames to take a pitch from.
        if (c.gain > 0) {
            EXPECT_NEAR(medianPitch(samples, 16000) / pitch, c.pitch, c.tolerance);
        }
    }
    // Ten nested rate changes are spoken, at the fastest the voice does.
    QString nested = words;
    // Multiplied out, the ten would ask for 1.5^10, about 58 times the speed. The expected length
    // of a third shows that the result is held at three times.
    for (int i = 0; i < 10; ++i)
        nested = QStringLiteral("<prosody rate='+50%'>") + nested + QStringLiteral("</prosody>");
    const auto fastest = saved(nested, QStringLiteral("nested"));
    EXPECT_NEAR(double(fastest.size()) / 16000 / seconds, 1 / 3.0, 0.1);
    // Makes sure the short file still holds speech of a fair loudness and was not simply cut off.
    EXPECT_GT(test::rmsOf(fastest), 0.5 * level);
    // A pause asked for between words is the silence heard there.
    for (const int ms : {250, 500, 3000}) {
        SCOPED_TRACE(ms);
        const QString text = QStringLiteral("We walked along the river <break time=\"%1ms\"/> and "
                                            "talked about the weather")
                                 .arg(ms);
        // It is the longest silence that is measured, so the pause must come out within 20 ms of
        // the time asked for and be longer than any gap the voice leaves between its own words.
        EXPECT_NEAR(longestSilenceMs(saved(text, QStringLiteral("break")), 16000), ms, 20);
    }
    EXPECT_NEAR(longestSilenceMs(saved(QStringLiteral("We walked <break time=\"2s\"/> along"),
                                       QStringLiteral("seconds")),
                                 16000),
                2000, 20);
}

class SpVoiceFliteDevice : public SpVoiceFlite {
protected:
    // Runs once before the suite's first test, and so before any `monitor` is constructed.
    static void SetUpTestSuite() { test::PulseServer::ensure(); }
    test::MonitorRecorder monitor;
};

TEST_F(SpVoiceFliteDevice, IsHeardAndAKilledWorkerIsReportedAndReplaced) {
    voice.setVoice(voiceById(QStringLiteral("cmu_us_slt")));
    const QString text =
        QString(QStringLiteral("A sentence to keep the voice busy for a while. ")).repeated(40);
    // Forty sentences, so that the voice is still speaking when the worker is brought down.
    const int stream = voice.Speak(text, SpVoice::kAsync);
    // qWaitFor() keeps the event loop running while it waits. Both a word event and real sound are
    // awaited, so the worker dies in the middle of speech that is being heard.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.count(T::Word) > 0; }, 10000));
    ASSERT_TRUE(monitor.waitForSound(10000));
    test::expectAnAbortedWorkerIsReplaced(voice, events, "talvira-flite", stream);
}

TEST_F(SpVoiceFliteDevice, WorkersKilledBetweenASaveAndTheNextSpeakAreReplacedUnheard) {
    voice.setVoice(voiceById(QStringLiteral("cmu_us_awb")));
    const QString text =
        QString(QStringLiteral("A sentence for the save to cut into pieces. ")).repeated(30);
    speakToFile(text, SpVoice::kAsync, 22, QStringLiteral("saved.wav"));
    // Taken after the save has finished, so these are workers that outlive the stream they served.
    const auto workers = test::runningWorkers("talvira-flite");
    ASSERT_FALSE(workers.empty());
    // SIGKILL cannot be caught, so the workers get no chance to say that they are ending.
    for (const int pid : workers)
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Waits until none of the killed processes still runs under the worker's name. State 'Z'
    // counts as gone too: the process has ended and only waits for its parent to collect it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const int pid : workers)
                if (test::workerState(pid, "talvira-flite") != 0 &&
                    test::workerState(pid, "talvira-flite") != 'Z')
                    return false;
            return true;
        },
        5000));

    // Marks the place in the recording, so that the sound measured below belongs to the new text
    // alone.
    const std::int64_t start = monitor.sampleCount();
    const int stream = voice.Speak(QStringLiteral("Still speaking after that."), SpVoice::kAsync);
    EXPECT_TRUE(events.waitForEnd(stream));
    // Counted for this stream only, since the recorder still holds the words of the save.
    EXPECT_EQ(events.count(T::Word, stream), 4);
    EXPECT_GT(monitor.soundDurationMs(start), 500);
    EXPECT_TRUE(events.failures.isEmpty()) << events.failures.join(u'\n').toStdString();
}

TEST_F(SpVoiceFliteDevice, SkipAndALiveRateChangeGoOnFromWhatIsHeard) {
    const QString text = QStringLiteral(
        "The first sentence is about the weather today. The second sentence talks about the "
        "garden. The third sentence describes a long walk. The fourth sentence mentions a river. "
        "The fifth sentence is the last one here.");
    // The index of the sentence a character lies in, found by counting the full stops before it: 0
    // in the first sentence, 4 in the fifth. It relies on the text having no other full stops.
    const auto sentenceAt = [&](int pos) { return text.left(pos).count(u'.'); };
    voice.setVoice(voiceById(QStringLiteral("cmu_us_awb")));
    const int stream = voice.Speak(text, SpVoice::kAsync);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.count(T::Word) > 0; }, 10000));
    const int current = sentenceAt(events.of(T::Word).back().a);
    // Events are only added at the end, so this index separates what came before the skip from
    // what comes after.
    std::size_t before = events.events.size();
    EXPECT_EQ(voice.Skip(QStringLiteral("Sentence"), 2), 2);
    // Waits up to 10 s for a word event at or after index `from` whose position `accept` agrees
    // to, and gives that position, or -1 if none comes.
    const auto nextWordFrom = [&](std::size_t from, auto accept) {
        int found = -1;
        (void)QTest::qWaitFor(
            [&] {
                for (std::size_t i = from; i < events.events.size(); ++i)
                    if (events.events[i].type == T::Word && accept(events.events[i].a)) {
                        found = events.events[i].a;
                        return true;
                    }
                return false;
            },
            10000);
        return found;
    };
    // Words of the sentence being left may still arrive after Skip() returns, so the first word of
    // any other sentence is taken as the landing place. From sentence 0 it must lie in sentence 2.
    const int landed = nextWordFrom(before, [&](int a) { return sentenceAt(a) != current; });
    ASSERT_GE(landed, 0);
    EXPECT_EQ(sentenceAt(landed), current + 2);

    // Moved forward, so that only words spoken after the rate change are looked at.
    before = events.events.size();
    voice.setRate(6);
    const int after = nextWordFrom(before, [](int) { return true; });
    // Speech may take up again at the word where the skip landed, but not before it.
    EXPECT_GE(after, landed);
    EXPECT_TRUE(events.waitForEnd(stream, 20000));
    EXPECT_TRUE(events.failures.isEmpty());
}

// To the device: the same words and voices; a pause, a skip into Flite's run and a rate
// change there go on across the runs.
TEST_F(SpVoiceFliteDevice, MarkupSwitchesEnginesWithPauseSkipAndRateChange) {
    const SpObjectTokenPtr espeak = test::voiceFor(voice, QStringLiteral("en-US"));
    ASSERT_TRUE(espeak);
    voice.setVoice(espeak);
    int stream = voice.Speak(kFourRuns, SpVoice::kAsync | SpVoice::kIsXML);
    EXPECT_TRUE(monitor.waitForSound(10000));
    EXPECT_TRUE(events.waitForEnd(stream, 30000));
    const QString name = espeak->GetDescription().section(u' ', 0, 0);
    EXPECT_EQ(wordsAndVoices(events, kFourRuns), fourRunsWithVoices(name));
    test::expectStreamPositionOrder(events);

    // The same text a second time, now interrupted; the events of the undisturbed run would hide
    // what the interruptions do.
    events.events.clear();
    stream = voice.Speak(kFourRuns, SpVoice::kAsync | SpVoice::kIsXML);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.count(T::Word) > 0; }, 10000));
    voice.Pause();
    // Held once the device is silent; then nothing more for a while.
    ASSERT_TRUE(monitor.waitForSilence(200, 5000));
    // The count is taken once the device is silent, because words may still be reported until
    // then. After 300 ms more of recording it must not have grown.
    const int heldWords = events.count(T::Word);
    ASSERT_TRUE(monitor.waitForMoreMs(300));
    EXPECT_EQ(events.count(T::Word), heldWords);
    voice.Resume();
    // One sentence on from the first run is the second, which SLT speaks.
    EXPECT_EQ(voice.Skip(QStringLiteral("Sentence"), 1), 1);
    // "five" lies within Flite's run, so the rate change below happens while that engine is
    // speaking, with two more switches still to come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.words(kFourRuns).contains("five"); }, 10000));
    voice.setRate(4);
    EXPECT_TRUE(events.waitForEnd(stream, 30000));
    // The rate change speaks the word being heard once more.
    QStringList words;
    // Drops a word that equals the one before it. This is enough because no word stands twice in a
    // row in the text itself.
    for (const QString& word : events.words(kFourRuns))
        if (words.isEmpty() || words.back() != word)
            words << word;
    // How much of the first run was heard before the skip depends on timing, so the comparison
    // starts at "Four". From there on all nine words must follow in order.
    EXPECT_EQ(words.mid(words.indexOf("Four")), kFourRunsWords.mid(3));
    QStringList changes;
    for (const auto& e : events.of(T::Voice))
        changes << e.text.section(u' ', 0, 0);
    // The pause, the skip and the rate change must neither repeat a voice change nor lose one.
    EXPECT_EQ(changes, QStringList({"SLT", name, "Kal"}));
    voice.setRate(0);
    EXPECT_TRUE(events.failures.isEmpty());
}

} // namespace
} // namespace talvira
