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
        for (const char* id : {"test/one", "test/two", "test/slow", "cmu_us_slt"})
            voices.push_back(std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, id, id));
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

} // namespace
} // namespace talvira::test
