// SpVoice speaking with Festival's voices: into files of every container and to the null sink,
// with its words, marks, phonemes, visemes and voice changes, beside espeak-ng in the same voice
// object; the worker starts only when a Festival voice is spoken with, and one that dies is
// reported and replaced.

#include "SpVoiceTestSupport.h"
#include "TempDir.h"
#include "WavFiles.h"
#include "WorkerProcesses.h"

#include "MonitorRecorder.h"
#include "PulseServer.h"

#include "platform/speech/base/AudioFormat.h"
#include "platform/speech/output/SpeechStreams.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace talvira {
namespace {

using test::VoiceEvent;
using test::VoiceEvents;
using T = VoiceEvent::Type;

// Speaks with Festival voices through the same SpVoice class that speaks with espeak-ng, and
// checks the collected events together with the files or the sound that came out. Where the
// voice's Scheme file is absent the tests are skipped instead of failing. Events pile up over
// successive calls, so a test clears them before the part it measures. Counting processes by name
// shows whether the Festival worker has been started. The device fixture at the end inherits the
// skip and the helpers and adds a recorder, so it can pause the speech and lose the worker while
// sound is playing.
bool kalInstalled() {
    return std::filesystem::exists(
        "/usr/share/festival/voices/english/kal_diphone/festvox/kal_diphone.scm");
}

class SpVoiceFestival : public ::testing::Test {
protected:
    // Skipping here, not in a helper called from the test, keeps the whole test body from running.
    void SetUp() override {
        if (!kalInstalled())
            GTEST_SKIP() << "the Festival voice kal_diphone is not installed (festvox-kallpc16k; "
                            "scripts/install-deps installs it)";
    }
    // A missing id adds a failure but does not stop the test. The null it returns lets the loop
    // over the pitch cases go on with the next one.
    SpObjectTokenPtr voiceById(const QString& id) {
        for (const SpObjectTokenPtr& t : voice.GetVoices())
            if (t->Id() == id)
                return t;
        ADD_FAILURE() << "no voice " << id.toStdString();
        return nullptr;
    }
    // The sample format stays at code 22 whatever the container, so that differences between the
    // files come from the container alone.
    QString speakTo(const QString& text, int flags, SoundFileType type, const QString& name) {
        return test::speakToFile(voice, events, dir.filePath(name), text, flags, 22, type);
    }

    // Declared first and so destroyed last, after the voice that writes into it.
    test::TempDir dir;
    SpVoice voice;
    VoiceEvents events{voice};
};

TEST_F(SpVoiceFestival, ListsItsVoicesWithoutStartingFestivalUntilOneIsChosen) {
    const auto voices = voice.GetVoices();
    // The first voice in the list is the one a new voice object speaks with, so it must not be one
    // that needs the Festival worker.
    EXPECT_FALSE(voices.Item(0)->GetDescription().contains(QStringLiteral("Festival")));
    QStringList festival;
    for (const SpObjectTokenPtr& t : voices)
        if (t->GetDescription().contains(QStringLiteral("(Festival")))
            festival << t->GetDescription();
    EXPECT_TRUE(festival.contains(QStringLiteral("Kal (Festival diphone, English America)")))
        << festival.join(u',').toStdString();
    EXPECT_TRUE(test::runningWorkers("talvira-festival").empty());
    // A save with an espeak-ng voice does not start it either.
    speakTo(QStringLiteral("Hello."), SpVoice::kAsync, SoundFileType::Wave,
            QStringLiteral("e.wav"));
    EXPECT_TRUE(test::runningWorkers("talvira-festival").empty());
    // Choosing a Festival voice starts it, before anything is spoken.
    voice.setVoice(voiceById(QStringLiteral("kal_diphone")));
    // Starting a process takes time, so the count is polled; it has to settle at exactly one.
    EXPECT_TRUE(QTest::qWaitFor([] { return test::runningWorkers("talvira-festival").size() == 1; },
                                10000));
}

TEST_F(SpVoiceFestival, SavesIntoEveryContainerWithWordsWhereTheyStand) {
    voice.setVoice(voiceById(QStringLiteral("kal_diphone")));
    const QString text = QStringLiteral("Hello, w\u00f6rld! It's 42 o'clock.");
    const QStringList words = {"Hello", "w\u00f6rld", "It's", "42", "o'clock"};
    const struct {
        SoundFileType type;
        const char* name;
        // The container part of libsndfile's format alone: Vorbis and Opus both live in Ogg and
        // share one value.
        int major;
    } kContainers[] = {{SoundFileType::Wave, "a.wav", SF_FORMAT_WAV},
                       {SoundFileType::Flac, "a.flac", SF_FORMAT_FLAC},
                       {SoundFileType::OggVorbis, "a.ogg", SF_FORMAT_OGG},
                       {SoundFileType::OggOpus, "a.opus", SF_FORMAT_OGG},
                       {SoundFileType::Mp3, "a.mp3", SF_FORMAT_MPEG}};
    double reference = 0;
    for (const auto& c : kContainers) {
        SCOPED_TRACE(c.name);
        // The word list is taken from everything collected, so events left from the previous
        // container would double it.
        events.events.clear();
        const QString path = speakTo(text, SpVoice::kAsync, c.type, QString::fromLatin1(c.name));
        EXPECT_EQ(events.words(text), words);
        EXPECT_EQ(events.count(T::Sentence), 2);
        test::expectStreamPositionOrder(events);
        // libsndfile wants the format field to be zero before a file is opened for reading.
        SF_INFO info{};
        SNDFILE* f = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
        // No handle exists after a failed open, and a null handle asks for the error of that open.
        ASSERT_TRUE(f) << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major);
        // Reading counts in frames while the buffer holds one value for each channel, hence the
        // product.
        std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
        sf_readf_short(f, samples.data(), info.frames);
        sf_close(f);
        // Seconds, not frames, are compared, since a container may hold another sample rate. The
        // wave file comes first and sets the reference, and 5 percent leaves room for what a lossy
        // codec adds at the ends.
        const double seconds = double(info.frames) / info.samplerate;
        if (reference == 0)
            reference = seconds;
        EXPECT_NEAR(seconds, reference, 0.05 * reference);
        EXPECT_GT(test::rmsOf(samples), 100.0);
    }
    EXPECT_TRUE(events.failures.isEmpty());
}

TEST_F(SpVoiceFestival, MarksPhonemesVisemesAndVoiceChangesFollowAFestivalVoice) {
    // Something is spoken in another voice first, so that the Festival stream has a change to
    // report. The events of this first stream are cleared below.
    voice.setVoice(voice.GetVoices().Item(0));
    speakTo(QStringLiteral("First espeak."), SpVoice::kAsync, SoundFileType::Wave,
            QStringLiteral("a.wav"));
    voice.setVoice(voiceById(QStringLiteral("kal_diphone")));
    events.events.clear();
    const QString text = QStringLiteral("<mark name=\"start\"/>Shoe <mark name=\"a\"/>boat. "
                                        "<bookmark mark=\"42\"/>Four.<mark name=\"end\"/>");
    speakTo(text, SpVoice::kAsync | SpVoice::kIsXML, SoundFileType::Wave, QStringLiteral("m.wav"));
    // Both mark forms count alike, and the first and last marks have no word before or after them
    // to hang on.
    EXPECT_EQ(test::wordsAndMarks(events, text),
              QStringList({"#start", "Shoe", "#a", "boat", "#42", "Four", "#end"}));
    const auto changes = events.of(T::Voice);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].text, QStringLiteral("Kal (Festival diphone, English America)"));
    const auto phonemes = events.of(T::Phoneme);
    const auto visemes = events.of(T::Viseme);
    ASSERT_GT(phonemes.size(), 6u);
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(phonemes.size(), visemes.size());
    bool sawLips = false, sawShoe = false;
    for (size_t i = 0; i < visemes.size(); ++i) {
        // A phoneme and the viseme at the same index describe one sound and so share its stream
        // byte.
        EXPECT_EQ(visemes[i].streamPos, phonemes[i].streamPos);
        sawLips |= visemes[i].d == 21; // the b of "boat"
        sawShoe |= visemes[i].d == 16; // the sh of "shoe"
    }
    EXPECT_TRUE(sawLips);
    EXPECT_TRUE(sawShoe);
    EXPECT_EQ(test::runningWorkers("talvira-festival").size(), 1u);
    EXPECT_TRUE(events.failures.isEmpty());
}

TEST_F(SpVoiceFestival, MarkupSwitchesFromEspeakToFestivalWithinOneText) {
    const SpObjectTokenPtr espeak = test::voiceFor(voice, QStringLiteral("en-US"));
    ASSERT_TRUE(espeak);
    voice.setVoice(espeak);
    const QString text = QStringLiteral("<speak>One two. <voice name=\"kal_diphone\">Three "
                                        "<mark name=\"m\"/>four.</voice> Five six.</speak>");
    const QString path = speakTo(text, SpVoice::kAsync | SpVoice::kIsXML, SoundFileType::Wave,
                                 QStringLiteral("runs.wav"));
    EXPECT_EQ(test::wordsAndMarks(events, text),
              QStringList({"One", "two", "Three", "#m", "four", "Five", "six"}));
    QStringList changes;
    for (const auto& e : events.of(T::Voice))
        changes << e.text;
    // One change into the Festival voice and one back. The stream is the first of this voice
    // object and starts without a change of its own.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0], QStringLiteral("Kal (Festival diphone, English America)"));
    test::expectStreamPositionOrder(events);
    EXPECT_GT(test::rmsOf(test::readWavSamples(path)), 300.0);
    EXPECT_TRUE(events.failures.isEmpty());
}

TEST_F(SpVoiceFestival, APitchTheVoiceCannotChangeIsSaidOncePerStreamAndItsTextSpoken) {
    QStringList notices;
    QObject::connect(&voice, &SpVoice::noticed, &voice,
                     [&](const QString& why) { notices << why; });
    const QString sentence =
        QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442, \u043a\u0430\u043a "
                       "\u0434\u0435\u043b\u0430? ");
    // The sentence has three words and arg() fills every %1, so two copies make 6 words and sixty
    // copies make 180.
    const struct {
        const char* voice;
        QString text;
        int words;
        bool said;
    } kCases[] = {
        // Two texts it holds for, one line.
        {"msu_ru_nsh_clunits",
         QStringLiteral("<speak><prosody pitch=\"+50%\">%1</prosody><prosody pitch=\"low\">%1"
                        "</prosody></speak>")
             .arg(sentence),
         6, true},
        // A save long enough to be cut into pieces, each of which meets it.
        {"msu_ru_nsh_clunits",
         QStringLiteral("<speak><prosody pitch=\"+20%\">%1</prosody></speak>")
             .arg(sentence.repeated(60)),
         180, true},
        // A voice whose pitch moves says nothing.
        {"kal_diphone",
         QStringLiteral("<speak><prosody pitch=\"+50%\">Hello there.</prosody></speak>"), 2, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.voice);
        const SpObjectTokenPtr token = voiceById(QString::fromLatin1(c.voice));
        if (!token)
            continue;
        voice.setVoice(token);
        events.events.clear();
        // Cleared with the events, so that each case counts only its own notices.
        notices.clear();
        const QString path = speakTo(c.text, SpVoice::kAsync | SpVoice::kIsXML, SoundFileType::Wave,
                                     QStringLiteral("pitch.wav"));
        // Exactly one line is expected even where two elements, or several pieces of a long save,
        // meet the same limit.
        EXPECT_EQ(notices, c.said ? QStringList(QStringLiteral("The voice %1 cannot change its "
                                                               "pitch: <prosody pitch> is ignored")
                                                    .arg(token->GetDescription()))
                                  : QStringList());
        // The full count shows that ignoring the pitch did not drop the text inside the element.
        EXPECT_EQ(events.count(T::Word), c.words);
        EXPECT_GT(test::rmsOf(test::readWavSamples(path)), 300.0);
        EXPECT_TRUE(events.failures.isEmpty());
    }
}

class SpVoiceFestivalDevice : public SpVoiceFestival {
protected:
    // Hides nothing of the base fixture's SetUp, so the skip still applies; the server is up
    // before the recorder below is built.
    static void SetUpTestSuite() { test::PulseServer::ensure(); }
    test::MonitorRecorder monitor;
};

TEST_F(SpVoiceFestivalDevice, IsHeardPausesAndAKilledWorkerIsReportedAndReplaced) {
    voice.setVoice(voiceById(QStringLiteral("kal_diphone")));
    // Long enough to be still under way after the pause and the resume, when the worker is ended.
    const QString text =
        QString(QStringLiteral("A sentence to keep the voice busy for a while. ")).repeated(40);
    const int stream = voice.Speak(text, SpVoice::kAsync);
    // A Word event alone does not prove that the sink is playing, so sound is waited for as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.count(T::Word) > 0; }, 10000));
    ASSERT_TRUE(monitor.waitForSound(10000));
    voice.Pause();
    // Held once the device is silent; then nothing more for a while.
    ASSERT_TRUE(monitor.waitForSilence(200, 5000));
    // Taken after the silence, because words already on their way may still arrive once Pause has
    // returned.
    const int heldWords = events.count(T::Word);
    ASSERT_TRUE(monitor.waitForMoreMs(400));
    EXPECT_EQ(events.count(T::Word), heldWords);
    voice.Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.count(T::Word) > heldWords; }, 5000));
    // Comes last because it uses up the stream, which must still be speaking when its worker goes.
    test::expectAnAbortedWorkerIsReplaced(voice, events, "talvira-festival", stream);
}

} // namespace
} // namespace talvira
