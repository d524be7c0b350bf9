// How a text is cut into runs of one engine and one rate, and which of its <audio> elements
// play: the plan read from real markup against a scripted worker's voices.

#include "platform/speech/engine/VoicePlan.h"
#include "ScriptedWorker.h"
#include "TempDir.h"
#include "platform/speech/text/Markup.h"

#include <gtest/gtest.h>

namespace talvira::test {
namespace {

class VoicePlanTest : public testing::Test {
protected:
    VoicePlanTest() {
        // Two voices of one engine and rate, one of another rate, one of another engine.
        script->setVoices({{"test/one", "One", "en", "scripted", 22050},
                           {"test/two", "Two", "en", "scripted", 22050},
                           {"test/slow", "Slow", "en", "scripted", 16000},
                           {"cmu_us_slt", "slt", "en", "Flite", 16000}});
        const struct {
            const char *id, *gender, *vendor;
        } tokens[] = {{"test/one", "Male", "scripted"},
                      {"test/two", "Female", "scripted"},
                      {"test/slow", "Male", "scripted"},
                      {"cmu_us_slt", "Female", "Flite"}};
        for (const auto& t : tokens)
            voices.push_back(std::make_shared<SpObjectToken>(
                SpObjectToken::Kind::Voice, t.id, t.id,
                SpObjectToken::Attributes{
                    {"Language", "en"}, {"Gender", t.gender}, {"Vendor", t.vendor}}));
        worker = script->makeWorker();
    }

    VoicePlan plan(const QString& xml, const QString& folder = {}) {
        text.prepared = prepareXmlText(xml, {});
        text.text = xml;
        text.sentences = enginetext::sentenceStarts(text.prepared.utf8, true);
        text.switches = enginetext::voiceSwitches(text.prepared.utf8);
        return VoicePlan(text, {"test/one", voices[0]}, voices, folder, worker.get());
    }
    // Each run as "voice@" and the first characters of the caller's text it starts at.
    std::vector<std::string> runs(const VoicePlan& p) const {
        std::vector<std::string> out;
        for (const VoicePlan::Run& run : p.runs()) {
            const QString from = text.text.mid(text.prepared.callerOffset(run.from + 1), 6);
            out.push_back(run.voiceId + "@" + from.toStdString() +
                          (run.sound >= 0 ? " (sound)" : ""));
        }
        return out;
    }

    std::shared_ptr<WorkerScript> script = std::make_shared<WorkerScript>();
    std::unique_ptr<WorkerClient> worker;
    std::vector<SpObjectTokenPtr> voices;
    SpokenText text;
};

TEST_F(VoicePlanTest, AVoiceOfAnotherEngineOrRateCutsTheTextAndOneOfTheSameKindDoesNot) {
    struct Case {
        const char* xml;
        std::vector<std::string> runs;
    } cases[] = {
        {"Hello there.", {"test/one@Hello "}},
        {"Hello <voice name=\"two\">there.</voice>", {"test/one@Hello "}},
        {"Hello <voice name=\"slt\">there.</voice> again",
         {"test/one@Hello ", "cmu_us_slt@<voice", "test/one@ again"}},
        {"Hello <voice name=\"slow\">there.</voice> again",
         {"test/one@Hello ", "test/slow@<voice", "test/one@ again"}},
        // Nothing spoken between two switches: one run takes the last voice.
        {"Hello <voice name=\"slt\"> </voice><voice name=\"slow\">there.</voice>",
         {"test/one@Hello ", "test/slow@"}},
        // The end tags that close the text start no run of silence.
        {"<voice name=\"slt\">Hello there.</voice>", {"cmu_us_slt@"}},
    };
    for (const Case& c : cases) {
        const VoicePlan p = plan(QString::fromUtf8(c.xml));
        std::vector<std::string> got = runs(p);
        // Only the start of each run's text is compared, up to what the case names.
        for (std::size_t i = 0; i < got.size() && i < c.runs.size(); ++i)
            got[i] = got[i].substr(0, c.runs[i].size());
        EXPECT_EQ(got, c.runs) << c.xml;
    }
}

// An engine that follows names only is given a voice chosen by attributes as a run's voice:
// where it would not come to it by itself (the element names nothing it knows, or a name
// around it would win), the text is cut there, and again where it closes.
TEST_F(VoicePlanTest, AVoiceChosenByAttributesIsARunOfItsOwnWhereTheWorkerReadsOnlyNames) {
    struct Case {
        const char* xml;
        std::vector<std::string> runs;
    } cases[] = {
        {"Hello <voice gender=\"female\">there.</voice> again",
         {"test/one@Hello ", "test/two@<voice", "test/one@ again"}},
        // The voice in force fits: nothing switches.
        {"Hello <voice gender=\"male\" xml:lang=\"en-US\">there.</voice> again",
         {"test/one@Hello "}},
        // Inside a named voice the worker speaks its request's voice for one chosen by
        // attributes, and that is the one chosen: nothing to cut.
        {"<voice name=\"two\">Hello <voice gender=\"male\">there.</voice> again</voice>",
         {"test/one@<voice"}},
        // Another engine's voice, by its name inside one chosen by attributes.
        {"Hi <voice gender=\"female\">a <voice name=\"slt\">b</voice> c</voice> d",
         {"test/one@Hi ", "test/two@<voice", "cmu_us_slt@<voice", "test/two@ c", "test/one@ d"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = runs(plan(QString::fromUtf8(c.xml)));
        for (std::size_t i = 0; i < got.size() && i < c.runs.size(); ++i)
            got[i] = got[i].substr(0, c.runs[i].size());
        EXPECT_EQ(got, c.runs) << c.xml;
    }
}

// The voice after each switch is the one the events name; a language no voice has keeps the
// voice around it, is said once, and is taken out of the engine's text without moving a
// position.
TEST_F(VoicePlanTest, TellsTheVoiceAfterEachSwitchAndTakesOutALanguageNoVoiceHas) {
    const VoicePlan p = plan(QStringLiteral(
        "A <voice xml:lang=\"tlh\">b <voice gender=\"female\">c</voice> d</voice> e"));
    std::vector<std::string> ids;
    for (const SpObjectTokenPtr& token : p.switchVoices())
        ids.push_back(token ? token->Id().toStdString() : "-");
    EXPECT_EQ(ids, (std::vector<std::string>{"test/one", "test/two", "test/one", "test/one"}));
    EXPECT_EQ(p.switchNotices()[0], QStringLiteral("<voice xml:lang=\"tlh\"> matches no "
                                                   "installed voice; the voice around it speaks "
                                                   "on"));
    EXPECT_TRUE(p.switchNotices()[1].isEmpty());
    ASSERT_EQ(p.unmatchedLanguages().size(), 1u);
    std::string utf8 = text.prepared.utf8;
    const auto [from, to] = p.unmatchedLanguages()[0];
    enginetext::blankCodePoints(utf8, from, to);
    EXPECT_EQ(utf8.find("xml:lang"), std::string::npos);
    EXPECT_EQ(utf8.size(), text.prepared.utf8.size());
    EXPECT_EQ(enginetext::voiceSwitches(utf8)[1].index, text.switches[1].index);
}

TEST_F(VoicePlanTest, RunAtAndRunEndFindTheRunOfEachPlace) {
    const VoicePlan p = plan(QStringLiteral("Hello <voice name=\"slt\">there.</voice> again"));
    ASSERT_EQ(p.runs().size(), 3u);
    const int second = p.runs()[1].from;
    const int third = p.runs()[2].from;
    EXPECT_EQ(p.runAt(0).voiceId, "test/one");
    EXPECT_EQ(p.runEnd(0), second);
    EXPECT_EQ(p.runAt(second).voiceId, "cmu_us_slt");
    EXPECT_EQ(p.runAt(third - 1).voiceId, "cmu_us_slt");
    EXPECT_EQ(p.runEnd(second), third);
    EXPECT_EQ(p.runAt(third).voiceId, "test/one");
    EXPECT_EQ(p.runEnd(third), std::numeric_limits<int>::max());
}

TEST_F(VoicePlanTest, ASoundThatIsThereIsARunOfItsOwnAndAnyOtherIsSpokenWithTheReason) {
    TempDir dir;
    dir.writeFile(QStringLiteral("ding.wav"), "RIFF");
    const VoicePlan p = plan(QStringLiteral("Before <audio src=\"ding.wav\">ding</audio> middle "
                                            "<audio src=\"gone.wav\">gone</audio> after"),
                             dir.path());
    EXPECT_EQ(runs(p), (std::vector<std::string>{"test/one@Before", "test/one@<audio (sound)",
                                                 "test/one@ middl"}));
    ASSERT_EQ(p.soundsNotPlayed().size(), 2u);
    EXPECT_TRUE(p.soundsNotPlayed()[0].isEmpty());
    EXPECT_EQ(p.soundsNotPlayed()[1],
              QStringLiteral("<audio src=\"gone.wav\"> is not played: %1 does not exist; its "
                             "text is spoken instead")
                  .arg(dir.filePath(QStringLiteral("gone.wav"))));
}

TEST_F(VoicePlanTest, PiecesAreSpokenByTheOneEngineOfAllTheRunsElseByEveryEngine) {
    const auto programName = [](const WorkerClient::Program* program) {
        return std::string(program ? program->name : "every engine");
    };
    EXPECT_EQ(
        programName(
            plan(QStringLiteral("<voice name=\"slt\">Hello.</voice>")).piecesProgram(worker.get())),
        "talvira-flite");
    EXPECT_EQ(programName(plan(QStringLiteral("Hello <voice name=\"slt\">there.</voice>"))
                              .piecesProgram(worker.get())),
              "every engine");
    // No worker to tell the engines: the first engine's program.
    EXPECT_EQ(programName(plan(QStringLiteral("Hello.")).piecesProgram(nullptr)), "talvira-synth");
}

TEST(VoiceTokenNamed, FindsAVoiceByItsIdItsIdsLastPartOrItsDescription) {
    const std::vector<SpObjectTokenPtr> voices = {
        std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, "gmw/en", "English"),
        std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, "cmu_us_slt", "slt")};
    EXPECT_EQ(voiceTokenNamed(voices, "gmw/en"), voices[0]);
    EXPECT_EQ(voiceTokenNamed(voices, "en"), voices[0]);
    EXPECT_EQ(voiceTokenNamed(voices, "english"), voices[0]);
    EXPECT_EQ(voiceTokenNamed(voices, "slt"), voices[1]);
    EXPECT_EQ(voiceTokenNamed(voices, "us"), nullptr); // not a whole last part
    EXPECT_EQ(voiceTokenNamed(voices, "nobody"), nullptr);
}

// The choice of a <voice> by its attributes, against a small list: the language first (its
// region when asked), then gender, nearest age and variant; among equals the voice in force,
// then its engine's, then the language's home region, then the list's order.
TEST(ChooseVoice, FollowsLanguageGenderAgeAndVariantInThatOrder) {
    const auto voice = [](const char* id, const char* language, const char* gender,
                          const char* vendor, const char* age = "") {
        SpObjectToken::Attributes attributes{
            {"Language", language}, {"Gender", gender}, {"Vendor", vendor}};
        if (*age)
            attributes.emplace_back("Age", age);
        return std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, id, id, attributes);
    };
    const std::vector<SpObjectTokenPtr> voices = {
        voice("e/en-us", "en-us", "Male", "espeak-ng"),
        voice("e/fr-be", "fr-be", "Male", "espeak-ng"),
        voice("e/fr", "fr-fr", "Male", "espeak-ng"),
        voice("e/en-gb", "en-gb-x-rp", "Male", "espeak-ng"),
        voice("e/cs", "cs", "Male", "espeak-ng"),
        voice("fest/slt", "en-us", "Female", "Festival"),
        voice("flite/awb", "en-us", "Male", "Flite"),
        voice("flite/slt", "en-us", "Female", "Flite", "30"),
        voice("flite/kid", "en-us", "Female", "Flite", "9"),
        voice("fest/dita", "cs", "Female", "Festival"),
    };
    const auto byId = [&](const std::string& id) {
        for (const auto& t : voices)
            if (t->Id().toStdString() == id)
                return t;
        return SpObjectTokenPtr();
    };
    struct Case {
        const char* inForce;
        const char *name, *language, *gender, *age, *variant;
        const char* chosen; // "": the voice in force speaks on
        bool engineApplies = false;
    } cases[] = {
        // A name that a voice has wins; one that none has falls back on the other attributes.
        {"flite/awb", "fr", "en-US", "female", "", "", "e/fr"},
        {"flite/awb", "nobody", "", "female", "", "", "flite/slt"},
        {"flite/awb", "en+f3", "", "", "", "", ""},
        // The region asked for over the voice in force; any region of the language else.
        {"flite/awb", "", "en-GB", "", "", "", "e/en-gb"},
        {"flite/awb", "", "EN_us", "", "", "", "flite/awb"},
        {"flite/awb", "", "fr", "", "", "", "e/fr"},
        {"flite/awb", "", "fr-BE", "", "", "", "e/fr-be"},
        // Gender, within the language in force when none is asked: its engine's voice first.
        {"flite/awb", "", "", "female", "", "", "flite/slt"},
        {"fest/dita", "", "", "male", "", "", "e/cs"},
        {"fest/dita", "", "", "female", "", "", "fest/dita"},
        {"flite/awb", "", "en", "female", "12", "", "flite/kid"},
        // The variant-th of those that fit best, counted round past the last.
        {"flite/awb", "", "en-US", "female", "", "2", "flite/kid"},
        {"flite/awb", "", "en-US", "female", "", "4", "flite/slt"},
        {"flite/awb", "", "en-US", "male", "", "2", "e/en-us"},
        // espeak-ng in force keeps to its own voices and makes the rest itself.
        {"e/en-us", "", "", "female", "", "2", "e/en-us", true},
        {"e/en-us", "", "fr", "female", "", "", "e/fr", true},
        {"e/en-us", "", "en-GB", "", "", "", "e/en-gb", true},
        // No voice of the language: the voice in force speaks on.
        {"e/en-us", "", "tlh", "female", "", "", ""},
    };
    for (const Case& c : cases) {
        enginetext::VoiceSwitch asked{0,          c.name,   0,     true,     *c.name != 0,
                                      c.language, c.gender, c.age, c.variant};
        const VoiceChoice choice = chooseVoice(voices, byId(c.inForce), asked);
        const std::string what = std::string(c.inForce) + " <voice name=" + c.name +
                                 " lang=" + c.language + " gender=" + c.gender + " age=" + c.age +
                                 " variant=" + c.variant + ">";
        EXPECT_EQ(choice.token ? choice.token->Id().toStdString() : "", c.chosen) << what;
        EXPECT_EQ(choice.engineApplies, c.engineApplies) << what;
    }
}

TEST(ChooseVoice, SaysWhatNoVoiceMatches) {
    const std::vector<SpObjectTokenPtr> voices = {
        std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, "e/en", "English",
                                        SpObjectToken::Attributes{{"Language", "en-gb"}})};
    enginetext::VoiceSwitch asked{0, "", 0, true, false, "tlh"};
    VoiceChoice choice = chooseVoice(voices, voices[0], asked);
    EXPECT_TRUE(choice.languageUnmatched);
    EXPECT_EQ(choice.notice, QStringLiteral("<voice xml:lang=\"tlh\"> matches no installed "
                                            "voice; the voice around it speaks on"));
    asked = {0, "en+f3", 0, true, true};
    choice = chooseVoice(voices, voices[0], asked);
    EXPECT_FALSE(choice.languageUnmatched);
    EXPECT_EQ(choice.notice, QStringLiteral("<voice name=\"en+f3\"> names no installed voice; "
                                            "the engine speaking is given the name as it stands"));
    asked.language = "en";
    EXPECT_EQ(chooseVoice(voices, nullptr, asked).token, voices[0]);
}

} // namespace
} // namespace talvira::test
