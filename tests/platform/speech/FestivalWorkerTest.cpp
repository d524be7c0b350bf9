/*
 * Sends texts to a running Festival worker and checks what comes back against the text, against a
 * second reading or against Festival's own tool. speak() makes one request and reads messages
 * until it ends, gathering events and samples into an Answers. Small helpers then pick out events
 * or measure loudness, pitch and silence in the samples. Each test starts its own worker and gives
 * each request on it a new id, because speak() drops messages that carry another id. Depending on
 * the test, a voice that is not installed either skips it or counts as a failure.
 */
#include "platform/speech/workers/WorkerClient.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The Festival worker through the window's own client: the real program, Festival and its
// installed voices.

using namespace talvira;

namespace {

// The program is picked by its place in the client's list, the third, so reordering that list
// would point these tests at another engine. at() throws if the list is shorter.
const WorkerClient::Program& festivalProgram() {
    return WorkerClient::programs().at(2);
}

bool installed(const char* voice) {
    for (const char* language : {"english", "us", "russian", "czech", "finnish"})
        if (std::filesystem::exists(std::string("/usr/share/festival/voices/") + language + "/" +
                                    voice + "/festvox/" + voice + ".scm"))
            return true;
    return false;
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave only the helper and the test would run on.
#define REQUIRE_VOICE(voice)                                                                       \
    if (!installed(voice))                                                                         \
    GTEST_SKIP() << "the Festival voice " << (voice)                                               \
                 << " is not installed (scripts/install-deps installs it)"

// What one request brought back. After a timeout done is false and error is empty too, so tests
// check done, not error, before they use the audio.
struct Answers {
    std::vector<SynthEvent> events;
    std::vector<std::int16_t> pcm;
    // Stays 0 until audio arrives, so a request that failed early has no rate to divide by.
    int sampleRate = 0;
    bool done = false;
    std::string error;
};

// Blocks until the request is done, fails, the worker dies or nothing comes in time. In the last
// three cases it returns what had arrived so far.
Answers speak(WorkerClient& w, std::uint32_t id, const std::string& text, const std::string& voice,
              bool ssml = false, int wpm = 175) {
    SynthSettings settings;
    settings.voiceId = voice;
    settings.wordsPerMinute = wpm;
    w.speakText(id, text, ssml, settings);
    Answers a;
    // The 30 seconds are allowed for each message, not for the whole request, so a long text may
    // take longer in total.
    for (;;) {
        auto m = w.next(30000);
        if (!m) {
            ADD_FAILURE() << "no answer in time";
            return a;
        }
        // Looked at before the id is compared, so a death ends the wait whatever request id it
        // carries.
        if (const auto* died = m->as<WorkerMessage::Died>()) {
            a.error = died->text;
            return a;
        }
        // Passes over what is left of an earlier request, such as one that was given up after a
        // timeout.
        if (m->requestId != id)
            continue;
        // Pieces are joined in order of arrival, so an event's sample number can be used directly
        // as an index into pcm.
        if (const auto* audio = m->as<WorkerMessage::Audio>()) {
            a.sampleRate = audio->sampleRate;
            a.pcm.insert(a.pcm.end(), audio->pcm.begin(), audio->pcm.end());
        } else if (const auto* event = m->as<WorkerMessage::Event>()) {
            // Events come before the audio they stand in.
            EXPECT_GE(event->sample, static_cast<std::int64_t>(a.pcm.size()));
            // With 1600 samples received, an event at sample 1600 passes the check above and one
            // at 1599 fails it. It is kept either way, so the test can go on to compare positions.
            a.events.push_back(*event);
        } else if (m->is<WorkerMessage::Done>()) {
            a.done = true;
            return a;
        } else if (const auto* error = m->as<WorkerMessage::Error>()) {
            a.error = error->text;
            return a;
        }
    }
}

// Keeps the order of arrival, which the tests rely on when they compare whole lists or take the
// n-th word.
std::vector<SynthEvent> ofType(const Answers& a, SynthEvent::Type type) {
    std::vector<SynthEvent> out;
    std::copy_if(a.events.begin(), a.events.end(), std::back_inserter(out),
                 [type](const SynthEvent& e) { return e.type == type; });
    return out;
}

// Positions count characters of the text from 1, not bytes.
std::vector<int> positions(const std::vector<SynthEvent>& events) {
    std::vector<int> out;
    for (const SynthEvent& e : events)
        out.push_back(e.textPosition);
    return out;
}

// The loudness of the audio in [from, from + length).
double rms(const std::vector<std::int16_t>& pcm, std::int64_t from, std::int64_t length) {
    double sum = 0;
    // Counts the samples really read. The range is cut to the audio there is, so the mean is not
    // thinned by samples that do not exist.
    std::int64_t n = 0;
    for (std::int64_t i = std::max<std::int64_t>(0, from);
         i < std::min<std::int64_t>(from + length, static_cast<std::int64_t>(pcm.size())); ++i, ++n)
        sum += double(pcm[static_cast<std::size_t>(i)]) * pcm[static_cast<std::size_t>(i)];
    // An empty range gives 0, which the callers see as silence.
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// The median pitch of the audio's loud stretches, in Hz, from each 40 ms frame's
// autocorrelation peak between 60 and 400 Hz.
double medianPitch(const std::vector<std::int16_t>& pcm, int rate) {
    // At 16000 Hz a frame is 640 samples and the lags run from 40 (400 Hz) to 266 (about 60 Hz).
    const std::size_t frame = static_cast<std::size_t>(rate / 25);
    const std::size_t minLag = static_cast<std::size_t>(rate / 400);
    const std::size_t maxLag = static_cast<std::size_t>(rate / 60);
    std::vector<double> pitches;
    // The inner loop reads up to maxLag samples beyond the frame, so the last frame must leave
    // that much audio after it.
    for (std::size_t at = 0; at + frame + maxLag < pcm.size(); at += frame) {
        // Pauses and soft sounds have no clear period and would scatter the median.
        if (rms(pcm, static_cast<std::int64_t>(at), static_cast<std::int64_t>(frame)) < 2000)
            continue;
        double best = 0;
        std::size_t bestLag = 0;
        for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
            double sum = 0;
            for (std::size_t i = 0; i < frame; ++i)
                sum += double(pcm[at + i]) * pcm[at + i + lag];
            // Only a greater sum replaces the best, so of equal peaks the shortest lag, the
            // highest pitch, wins. A frame with no positive sum leaves bestLag at 0.
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        // Without this check such a frame would divide by zero. Otherwise a lag of 160 at 16000 Hz
        // gives 100 Hz.
        if (bestLag)
            pitches.push_back(double(rate) / double(bestLag));
    }
    if (pitches.empty())
        return 0;
    // Only the middle element has to be in its sorted place. Of four pitches this takes the third
    // lowest, index 2.
    std::nth_element(pitches.begin(), pitches.begin() + std::ptrdiff_t(pitches.size() / 2),
                     pitches.end());
    return pitches[pitches.size() / 2];
}

} // namespace

// The list is read twice, once from the program's description alone and once from a started
// worker, and the two must agree in order as well as content.
TEST(FestivalWorker, ListsTheInstalledVoicesWithoutStartingAndTheWorkerSpeaksTheSameList) {
    REQUIRE_VOICE("kal_diphone");
    REQUIRE_VOICE("cmu_us_slt_arctic_hts");
    // The listing function is optional, and calling an empty one would throw.
    ASSERT_TRUE(festivalProgram().listVoices);
    const std::vector<VoiceInfo> listed = festivalProgram().listVoices();
    const auto find = [&](const std::string& id) {
        return std::find_if(listed.begin(), listed.end(),
                            [&](const VoiceInfo& v) { return v.id == id; });
    };
    const struct {
        const char* id;
        const char* name;
        const char* language;
        int rate;
        const char* gender; // as the voice declares it (the Czech voice in a macro of its own)
    } kExpected[] = {
        {"kal_diphone", "Kal (Festival diphone, English America)", "en-us", 16000, "male"},
        {"cmu_us_slt_arctic_hts", "SLT (Festival HTS, English America)", "en-us", 32000, "female"},
        {"msu_ru_nsh_clunits", "NSH (Festival clunits, Russian)", "ru", 16000, "male"},
        {"czech_dita", "Dita (Festival, Czech)", "cs", 32000, "female"},
        {"suo_fi_lj_diphone", "LJ (Festival diphone, Finnish)", "fi", 22050, "male"},
    };
    for (const auto& e : kExpected) {
        // Only the two voices required above must be there; the others are checked where they are
        // installed.
        if (!installed(e.id))
            continue;
        const auto v = find(e.id);
        // Has to stop the test here, because the lines below read through the iterator.
        ASSERT_NE(v, listed.end()) << e.id;
        EXPECT_EQ(v->name, e.name);
        EXPECT_EQ(v->language, e.language) << e.id;
        EXPECT_EQ(v->engine, "Festival") << e.id;
        EXPECT_EQ(v->sampleRate, e.rate) << e.id;
        EXPECT_EQ(v->gender, e.gender) << e.id;
        EXPECT_EQ(v->age, 0) << e.id;
    }
    // The window's list holds them beside the other engines', with no Festival worker running.
    auto all = WorkerClient::start();
    EXPECT_TRUE(std::any_of(all->voices().begin(), all->voices().end(),
                            [](const VoiceInfo& v) { return v.id == "kal_diphone"; }));
    auto worker = WorkerClient::startProgram(festivalProgram());
    std::vector<std::string> spoken;
    // Id, name and language are joined into one string per voice, so a mismatch prints readable
    // lines. Rate and gender are not part of this comparison.
    for (const VoiceInfo& v : worker->voices())
        spoken.push_back(v.id + " " + v.name + " " + v.language);
    std::vector<std::string> expected;
    for (const VoiceInfo& v : listed)
        expected.push_back(v.id + " " + v.name + " " + v.language);
    EXPECT_EQ(spoken, expected);
}

// The two voices have different sample rates, so the limits below are written as fractions of the
// rate: rate / 50 is 20 ms with either.
TEST(FestivalWorker, WordsSentencesPhonemesAndTheEndLieOnTheAudio) {
    REQUIRE_VOICE("kal_diphone");
    REQUIRE_VOICE("cmu_us_slt_arctic_hts");
    auto w = WorkerClient::startProgram(festivalProgram());
    std::uint32_t id = 1;
    for (const auto& [voice, rate] :
         {std::pair{"kal_diphone", 16000}, std::pair{"cmu_us_slt_arctic_hts", 32000}}) {
        // "Hello, wörld! It's 42 o'clock." in code points, from 1.
        const Answers a = speak(*w, id++, "Hello, w\xC3\xB6rld! It's 42 o'clock.", voice);
        ASSERT_TRUE(a.done) << voice << ": " << a.error;
        EXPECT_EQ(a.sampleRate, rate) << voice;
        // "world" starts at 8 and "It's" at 15. Counted in bytes "It's" would be at 16, since the
        // ö takes two, so this also catches a mix-up of bytes and characters.
        EXPECT_EQ(positions(ofType(a, SynthEvent::Type::Word)),
                  (std::vector<int>{1, 8, 15, 20, 23}))
            << voice;
        EXPECT_EQ(positions(ofType(a, SynthEvent::Type::Sentence)), (std::vector<int>{1, 15}))
            << voice;
        ASSERT_FALSE(a.events.empty());
        // The end comes last and stands exactly at the number of samples received: none may follow
        // it and none may be missing.
        EXPECT_EQ(a.events.back().type, SynthEvent::Type::End);
        EXPECT_EQ(a.events.back().sample, static_cast<std::int64_t>(a.pcm.size()));
        // Speech starts at once, and each word's stretch up to the next is sound, not pause.
        const auto words = ofType(a, SynthEvent::Type::Word);
        EXPECT_LT(words.front().sample, rate / 50) << voice;
        // Measures from each word to the next, the last one to the end event, but at most a
        // quarter of a second. Without that limit the pause after "world!" would be counted into
        // the word and lower its loudness.
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::int64_t end =
                i + 1 < words.size() ? words[i + 1].sample : a.events.back().sample;
            EXPECT_GT(rms(a.pcm, words[i].sample,
                          std::min<std::int64_t>(end - words[i].sample, rate / 4)),
                      1000.0)
                << voice << " word at " << words[i].textPosition;
        }
        // The pause after "world!" is quiet, and its phoneme a silence.
        const auto phonemes = ofType(a, SynthEvent::Type::Phoneme);
        // Starts at the second phoneme, so that a silence opening the text is not taken for the
        // pause.
        const auto pause = std::find_if(phonemes.begin() + 1, phonemes.end(),
                                        [](const SynthEvent& e) { return e.name == "_"; });
        ASSERT_NE(pause, phonemes.end()) << voice;
        // Begins 10 ms into the pause and measures 20 ms, which leaves the fading end of the word
        // out. At 16000 Hz that is 320 samples from the 160th on.
        EXPECT_LT(rms(a.pcm, pause->sample + rate / 100, rate / 50), 300.0) << voice;
    }
    // Two letters that make one sound must come out as one phoneme, under its IPA name, with a
    // silence at either end.
    const Answers shoe = speak(*w, id++, "shoe fish", "kal_diphone");
    std::vector<std::string> names;
    for (const SynthEvent& e : ofType(shoe, SynthEvent::Type::Phoneme))
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"_", "ʃ", "u", "f", "ɪ", "ʃ", "_"}));
}

TEST(FestivalWorker, MarksFallBetweenSentencesAndWordsAroundThem) {
    REQUIRE_VOICE("kal_diphone");
    auto w = WorkerClient::startProgram(festivalProgram());
    const std::string text = "<speak>One apple. <mark name=\"between\"/>Two pears<mark "
                             "name=\"inside\"/> and plums.<mark name=\"end\"/></speak>";
    const Answers a = speak(*w, 1, text, "kal_diphone", true);
    ASSERT_TRUE(a.done) << a.error;
    // Marks are listed by name and words by their first three letters, in one list, so that their
    // order among each other is compared. Word positions count in the whole markup, tags included;
    // the text is plain ASCII, so they also serve as byte offsets once 1 is taken off.
    std::vector<std::string> order;
    for (const SynthEvent& e : a.events)
        if (e.type == SynthEvent::Type::Mark)
            order.push_back(e.name);
        else if (e.type == SynthEvent::Type::Word)
            order.push_back(text.substr(static_cast<std::size_t>(e.textPosition - 1), 3));
    EXPECT_EQ(order, (std::vector<std::string>{"One", "app", "between", "Two", "pea", "inside",
                                               "and", "plu", "end"}));
    const auto words = ofType(a, SynthEvent::Type::Word);
    const auto marks = ofType(a, SynthEvent::Type::Mark);
    ASSERT_EQ(marks.size(), 3u);
    // Between the sentences the mark is raised where "apple" ends, before the pause.
    EXPECT_LT(marks[0].sample, words[2].sample);
    // words[1] is "apple" and words[2] is "Two", so the mark must lie strictly between their
    // starts.
    EXPECT_GT(marks[0].sample, words[1].sample);
    // The mark inside the second sentence must not cut it in two.
    EXPECT_EQ(positions(ofType(a, SynthEvent::Type::Sentence)).size(), 2u);
}

TEST(FestivalWorker, OtherLanguagesSpeakTheirOwnTextWithWordsWhereTheyStand) {
    auto w = WorkerClient::startProgram(festivalProgram());
    const struct {
        const char* voice;
        const char* text;
        std::vector<int> words;
        std::vector<int> sentences;
    } kCases[] = {
        {"msu_ru_nsh_clunits", "Привет, мир. Как дела?", {1, 9, 14, 18}, {1, 14}},
        {"czech_dita", "Dobrý den, světe. Jak se máš?", {1, 7, 12, 19, 23, 26}, {1, 19}},
        {"suo_fi_lj_diphone", "Hyvää päivää, maailma.", {1, 7, 15}, {1}},
    };
    std::uint32_t id = 1;
    for (const auto& c : kCases) {
        // A missing voice fails the test but does not end it, so the remaining languages are still
        // tried.
        if (!installed(c.voice)) {
            ADD_FAILURE() << "the Festival voice " << c.voice << " is not installed";
            continue;
        }
        const Answers a = speak(*w, id++, c.text, c.voice);
        ASSERT_TRUE(a.done) << c.voice << ": " << a.error;
        // In "Привет, мир." the second word is at 9: six letters, a comma and a space come before
        // it. In bytes it would be at 15.
        EXPECT_EQ(positions(ofType(a, SynthEvent::Type::Word)), c.words) << c.voice;
        EXPECT_EQ(positions(ofType(a, SynthEvent::Type::Sentence)), c.sentences) << c.voice;
        // Every letter is read as the voice's own: no phone of "unknown" spellings, and no
        // phone left in Festival's own names.
        const auto phonemes = ofType(a, SynthEvent::Type::Phoneme);
        // size() counts UTF-8 bytes, so the Russian text of 22 characters, 38 bytes, allows up to
        // 37 phonemes.
        EXPECT_LT(phonemes.size(), std::string(c.text).size()) << c.voice;
        for (const SynthEvent& p : phonemes)
            EXPECT_EQ(p.name.find_first_of("~#:@&*"), std::string::npos)
                << c.voice << " " << p.name;
    }
}

TEST(FestivalWorker, RateAndVolumeChangeWhatIsHeard) {
    REQUIRE_VOICE("kal_diphone");
    REQUIRE_VOICE("cmu_us_slt_arctic_hts");
    auto w = WorkerClient::startProgram(festivalProgram());
    std::uint32_t id = 1;
    const std::string text = "The quick brown fox jumps over the lazy dog.";
    for (const char* voice : {"kal_diphone", "cmu_us_slt_arctic_hts"}) {
        const Answers normal = speak(*w, id++, text, voice);
        const Answers fast = speak(*w, id++, text, voice, false, 350);
        ASSERT_TRUE(normal.done && fast.done) << voice;
        // Both readings have the same voice and so the same rate, which makes the ratio of samples
        // a ratio of durations. 350 words per minute is twice the default 175, so about half is
        // expected; pauses and rounding have room up to 0.65.
        const double ratio = double(fast.pcm.size()) / double(normal.pcm.size());
        EXPECT_GT(ratio, 0.4) << voice;
        EXPECT_LT(ratio, 0.65) << voice;
        const Answers quiet = speak(
            *w, id++, "<speak><prosody volume=\"25\">" + text + "</prosody></speak>", voice, true);
        ASSERT_TRUE(quiet.done) << voice;
        // A quarter of the volume means a quarter of the amplitude, and the RMS falls in the same
        // proportion. The length 1 << 30 stands for the whole audio, since rms() stops at its end.
        EXPECT_NEAR(rms(quiet.pcm, 0, 1 << 30) / rms(normal.pcm, 0, 1 << 30), 0.25, 0.05) << voice;
    }
}

namespace {

// The longest run of 1 ms blocks below a whisper between the first sound and the last, in ms.
int longestSilenceMs(const std::vector<std::int16_t>& pcm, int rate) {
    // 16 samples at 16000 Hz, 32 at 32000 Hz.
    const auto block = static_cast<std::int64_t>(rate / 1000);
    int longest = 0, run = 0;
    for (std::int64_t at = 0; at + block <= static_cast<std::int64_t>(pcm.size()); at += block) {
        if (rms(pcm, at, block) < 100) {
            ++run;
            continue;
        }
        // After 200 silent blocks at the very start, at 16000 Hz, at is 3200 and so is run *
        // block, so the run is passed over. Once any sound has come before, at is larger.
        if (at > run * block) // not the silence before the first sound
            longest = std::max(longest, run);
        run = 0;
    }
    // A run is only recorded when sound follows it, so silence at the end of the audio is left
    // out.
    return longest;
}

} // namespace

// A pause asked for lasts as long as asked: the utterance before it leaves out its closing
// pause and the one after it its opening pause (a 500 ms break was heard as 792 ms with Kal and
// 938 ms with SLT). What is left is the words' own quiet edges (SLT's some 40 ms).
TEST(FestivalWorker, APauseAskedForLastsAsLongAsAsked) {
    auto w = WorkerClient::startProgram(festivalProgram());
    std::uint32_t id = 1;
    for (const char* voice : {"kal_diphone", "cmu_us_slt_arctic_hts"}) {
        SCOPED_TRACE(voice);
        if (!installed(voice)) {
            ADD_FAILURE() << voice << " is not installed (scripts/install-deps installs it)";
            continue;
        }
        for (const int ms : {300, 500, 2000}) {
            const Answers a =
                speak(*w, id++,
                      "<speak>We walked along the river. <break time=\"" + std::to_string(ms) +
                          "ms\"/> Then we talked about the weather.</speak>",
                      voice, true);
            ASSERT_TRUE(a.done) << a.error;
            // For a 500 ms break anything from 490 to 550 ms passes, which leaves room for the
            // quiet edges of the words around it.
            EXPECT_NEAR(longestSilenceMs(a.pcm, a.sampleRate), ms + 20, 30) << ms;
        }
    }
}

// Each voice's pitch moves by the means its model has (the HTS engine's half tones, the mean of
// its intonation's targets, the Finnish voices' lowest pitch) and goes back for the next text;
// a unit-selection voice, which speaks its recordings' pitch, keeps it and says so once.
TEST(FestivalWorker, PitchMovesWhereTheVoiceCanAndIsSaidToBeIgnoredWhereItCannot) {
    const struct {
        const char* voice;
        const char* text;
        bool moves;
    } kVoices[] = {
        {"kal_diphone", "The quick brown fox jumps over the lazy dog.", true},
        {"cmu_us_slt_arctic_hts", "The quick brown fox jumps over the lazy dog.", true},
        {"czech_dita", "Dobr\u00fd den, jak se m\u00e1te dnes?", true},
        {"suo_fi_lj_diphone", "Hyv\u00e4\u00e4 huomenta, mit\u00e4 kuuluu t\u00e4n\u00e4\u00e4n?",
         true},
        {"msu_ru_nsh_clunits",
         "\u041f\u0440\u0438\u0432\u0435\u0442, \u043a\u0430\u043a \u0434\u0435\u043b\u0430?",
         false},
    };
    auto w = WorkerClient::startProgram(festivalProgram());
    std::uint32_t id = 1;
    for (const auto& c : kVoices) {
        SCOPED_TRACE(c.voice);
        if (!installed(c.voice)) {
            ADD_FAILURE() << c.voice << " is not installed (scripts/install-deps installs it)";
            continue;
        }
        const Answers normal = speak(*w, id++, c.text, c.voice);
        // Two raised stretches in one request, so that a notice given for each of them would show
        // up as two.
        const Answers high =
            speak(*w, id++,
                  std::string("<speak><prosody pitch=\"+50%\">") + c.text +
                      "</prosody> <prosody pitch=\"+50%\">" + c.text + "</prosody></speak>",
                  c.voice, true);
        // Has to come after the raised text on the same worker: it shows that the change of pitch
        // did not stay behind.
        const Answers again = speak(*w, id++, c.text, c.voice);
        ASSERT_TRUE(normal.done && high.done && again.done) << high.error;
        const double normalPitch = medianPitch(normal.pcm, normal.sampleRate);
        // Also stops at the 0 that medianPitch() gives when nothing was loud enough, before it is
        // divided by.
        ASSERT_GT(normalPitch, 60.0);
        // A voice that can move may land anywhere from 1.3 to 1.7 times its normal pitch; one that
        // cannot must stay within 5 percent.
        EXPECT_NEAR(medianPitch(high.pcm, high.sampleRate) / normalPitch, c.moves ? 1.5 : 1.0,
                    c.moves ? 0.2 : 0.05);
        EXPECT_NEAR(medianPitch(again.pcm, again.sampleRate) / normalPitch, 1.0, 0.05);
        // Said once for the two texts it holds for.
        const auto notices = ofType(high, SynthEvent::Type::CannotRead);
        if (c.moves) {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].name.find("cannot change its pitch"), std::string::npos)
                << notices[0].name;
        }
        EXPECT_TRUE(ofType(normal, SynthEvent::Type::CannotRead).empty());
    }
}

// Festival's own text2wave cuts a text into utterances, each with its pauses around it; the
// worker cuts it alike, so the same text lasts as long (less the opening pause before the
// first words, which the worker leaves out: some 0.2 s).
TEST(FestivalWorker, ATextLastsAsLongAsFestivalsOwnText2waveMakesIt) {
    REQUIRE_VOICE("kal_diphone");
    std::string text;
    // The text has places where a cut into utterances is easily made differently: a semicolon,
    // "e.g.", a double dash, a full stop inside quotes and line ends.
    for (int i = 0; i < 6; ++i)
        text += "The quick brown fox jumps over the lazy dog; it is late. A workbench lets you "
                "hear how a voice reads: try a rate, e.g. a faster one -- or say \"stop.\" then "
                "go on.\n";
    // The process id keeps test runs at the same time from sharing files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("talvira-text2wave-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path textFile = dir / "text.txt", wavFile = dir / "text2wave.wav";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before text2wave reads it.
    std::ofstream(textFile) << text;
    // Chooses the same voice as the worker's request below. The quotes keep the shell from reading
    // the Scheme parentheses itself.
    const std::string command = "text2wave -eval '(voice_kal_diphone)' '" + textFile.string() +
                                "' -o '" + wavFile.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Opening the file fills in info from its header, which is all that is needed, so the sound
    // can be closed and deleted before the worker speaks.
    SF_INFO info{};
    SNDFILE* f = sf_open(wavFile.c_str(), SFM_READ, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    sf_close(f);
    std::filesystem::remove_all(dir);
    auto w = WorkerClient::startProgram(festivalProgram());
    const Answers ours = speak(*w, 1, text, "kal_diphone");
    ASSERT_TRUE(ours.done) << ours.error;
    // The sample counts compared below only stand for durations if both rates are equal.
    ASSERT_EQ(ours.sampleRate, info.samplerate);
    // Half a percent covers the missing 0.2 s only when the speech lasts 40 s or more, so a
    // shorter text could fail here.
    EXPECT_NEAR(double(ours.pcm.size()) / double(info.frames), 1.0, 0.005);
}

// One worker takes all three requests in turn, so the last one shows that neither of the first two
// left it unable to speak.
TEST(FestivalWorker, AVoiceThatCannotBeFoundOrATextFestivalRefusesIsAnErrorAndTheWorkerLives) {
    REQUIRE_VOICE("kal_diphone");
    auto w = WorkerClient::startProgram(festivalProgram());
    const Answers unknown = speak(*w, 1, "Hello.", "no_such_voice");
    EXPECT_FALSE(unknown.done);
    // The message must name the voice that was asked for.
    EXPECT_NE(unknown.error.find("no_such_voice"), std::string::npos) << unknown.error;
    // Scheme in the text is text: it is never evaluated.
    const Answers scheme = speak(*w, 2, "\") (exit) (\" quote", "kal_diphone");
    EXPECT_TRUE(scheme.done) << scheme.error;
    EXPECT_TRUE(w->alive());
    const Answers after = speak(*w, 3, "Still here.", "kal_diphone");
    EXPECT_TRUE(after.done) << after.error;
    // Positions start again at 1 with each request: "here" is the seventh character.
    EXPECT_EQ(positions(ofType(after, SynthEvent::Type::Word)), (std::vector<int>{1, 7}));
}
