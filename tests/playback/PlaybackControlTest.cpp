/*
 * Drives the Speak, Pause, Stop, Skip and Reset commands with a real voice and checks which
 * controls are enabled, what the log holds and what the sound server really played. The skip count
 * and the spoken text are static helpers and are checked first, without a window. The command
 * tests, apart from one that runs without a sound server, share a fixture that starts the server,
 * then a recorder, then a window taken through start-up. Streams start and end through events, so
 * a test waits for the window's stream counters before it judges a state that depends on them.
 */
#include "ControlWindow.h"

#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "TempDir.h"
#include "WavFiles.h"
#include "monitor/Character.h"
#include "platform/widgets/ControlClicks.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace talvira {
namespace {

using test::ControlWindow;

// Doubles as a log line: a click logs the caption the button had when it was pressed, so pausing
// logs this text and resuming logs kResume.
const QString kPause = QStringLiteral("Дам ол");
const QString kResume = QStringLiteral("Давом...");
const QString kSpeak = QStringLiteral("Гапир");
const QString kSkip = QStringLiteral("ташла");
const QString kResetText =
    QStringLiteral("Eshitishni hohlagan matningizni kiriting iloji bo'lsa inglizchada");
// Long enough to be paused, stopped and skipped in while it plays.
const QString kLongText = QStringLiteral(
    "The first sentence is here to be heard. The second sentence follows it closely. "
    "A third sentence comes after that one. The fourth sentence is nearly the last. "
    "And the fifth sentence ends this little text.");

// Surrounding blanks, a plus sign and leading zeros are accepted, and both ends of the range are
// included: 32767 and -32768 pass while 32768 and -32769 throw.
TEST(PlaybackControl, SkipCountReadsSigned16BitWholeNumbers) {
    struct {
        const char* text;
        int count;
    } const good[] = {{"0", 0},    {"3", 3},         {"-2", -2},         {"+4", 4},
                      {"  7 ", 7}, {"32767", 32767}, {"-32768", -32768}, {"007", 7}};
    for (const auto& c : good)
        EXPECT_EQ(PlaybackControl::skipCount(QString::fromUtf8(c.text)), c.count) << c.text;

    // Two kinds of error are told apart. Text that isn't wholly a number is quoted in the message,
    // while a number that is too large is named without quotes. The 23-digit entry belongs to the
    // second kind, although it would overflow any built-in integer type.
    struct {
        const char* text;
        const char* description;
    } const bad[] = {
        {"abc", "\"abc\" is not a whole number"},
        {"", "\"\" is not a whole number"},
        {"-", "\"-\" is not a whole number"},
        {"1.5", "\"1.5\" is not a whole number"},
        {"12abc", "\"12abc\" is not a whole number"},
        {"1 2", "\"1 2\" is not a whole number"},
        {"70000", "70000 is outside -32768 to 32767"},
        {"32768", "32768 is outside -32768 to 32767"},
        {"-32769", "-32769 is outside -32768 to 32767"},
        {"99999999999999999999999", "99999999999999999999999 is outside -32768 to 32767"},
    };
    // A missing exception is reported with ADD_FAILURE, which doesn't leave the test, so the
    // remaining entries still run.
    for (const auto& c : bad) {
        try {
            PlaybackControl::skipCount(QString::fromUtf8(c.text));
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const SpeechError& error) {
            EXPECT_EQ(error.description(), QString::fromUtf8(c.description));
        }
    }
}

// The box turns CR LF, LF and a lone CR into the same paragraph break, and each comes back as CR
// LF. So "a\nb" is set with three characters but spoken with four.
TEST(PlaybackControl, SpokenTextHasCrLfLineEndsAndOtherwiseTheBoxText) {
    QPlainTextEdit box;
    struct {
        QString set, spoken;
    } const cases[] = {
        {"", ""},
        {"a\r\nb", "a\r\nb"},
        {"a\nb", "a\r\nb"},
        {"a\rb", "a\r\nb"},
        {"one\r\n\r\ntwo\r\n", "one\r\n\r\ntwo\r\n"},
        {QStringLiteral("a\u00A0b"), QStringLiteral("a\u00A0b")}, // a no-break space stays
        {QStringLiteral("x\U0001F600y"), QStringLiteral("x\U0001F600y")},
        {QStringLiteral("a\u2028b"), QStringLiteral("a\u2028b")}, // Shift+Enter's line break
    };
    // Sizes are UTF-16 units: the emoji entry counts 4, one each for x and y and two for the
    // surrogate pair. Character must arrive at the same number, or highlighted words would drift
    // away from the spoken ones.
    for (const auto& c : cases) {
        box.setPlainText(c.set);
        EXPECT_EQ(PlaybackControl::spokenText(&box), c.spoken) << c.set.toStdString();
        // The word highlighting counts the same text.
        EXPECT_EQ(Character::spokenTextLength(&box), c.spoken.size()) << c.set.toStdString();
    }
}

// What the controls show: File commands, the four buttons, the Pause caption.
struct Shown {
    // File, speak, stop, skip and pause say whether the commands are enabled. The constants below
    // list them in this order, so a new field has to be added to them and to shown() as well.
    bool file, speak, stop, skip, pause;
    QString caption;
    bool operator==(const Shown&) const = default;
};

// Lets a failed comparison print the fields by name instead of raw bytes. It has to stay in the
// namespace of Shown, where GoogleTest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "file " << s.file << " speak " << s.speak << " stop " << s.stop << " skip "
               << s.skip << " pause " << s.pause << " \"" << s.caption.toStdString() << "\"";
}

// Across the four constants, Stop and Pause are enabled just while speaking and the File commands
// just while not. Skip needs speaking without a pause, Speak stays enabled throughout, and the
// caption follows the pause alone.
const Shown kIdle{true, true, false, false, false, kPause};
const Shown kSpeaking{false, true, true, true, true, kPause};
const Shown kPaused{false, true, true, false, true, kResume};
const Shown kPausedNoStream{true, true, false, false, false, kResume};

// Reset selects an output again, which fails here and logs a line. The final empty log therefore
// depends on Reset clearing it after that step and not before.
TEST(PlaybackControl, ResetWithoutAudioOutputEndsWithAnEmptyLog) {
    // The audio output handler's error line comes before the log is emptied.
    test::NoPulseServer noServer;
    // Declared after noServer, so the voice is created with no server to reach and is destroyed
    // before that condition ends.
    ControlWindow w;
    w.startUp();
    // Start-up has to have logged something first. With an empty log, the check after Reset would
    // prove nothing about clearing.
    ASSERT_FALSE(w.logLines().isEmpty());
    w.playback->ResetBtn_Click();
    EXPECT_EQ(w.log.text(), QString());
    EXPECT_EQ(w.logBox.toPlainText(), QString());
    EXPECT_EQ(w.voice->AudioOutput(), nullptr);
    EXPECT_EQ(w.flags.speakFlags(), 11);
}

// Holds one window and one recorder per test. The recorder is created first and destroyed last, so
// the sink is being recorded for as long as the voice can play.
class PlaybackControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::PulseServer::ensure();
        recorder = std::make_unique<test::MonitorRecorder>();
        w = std::make_unique<ControlWindow>();
        w->startUp();
        ASSERT_TRUE(w->logLines().isEmpty()) << w->log.text().toStdString();
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then the window may not exist. The purge drops
        // speech that a test left playing, so it isn't carried into the window's destruction.
        if (w)
            w->voice->Speak(std::nullopt, SpVoice::kPurgeBeforeSpeak);
        w.reset();
        recorder.reset();
    }

    // Reads the state from the real controls. The three File actions are expected to agree, so
    // that one bool can stand for all of them; a mismatch is reported here and doesn't stop the
    // test.
    Shown shown() const {
        const bool file = w->openTextAction.isEnabled();
        EXPECT_EQ(w->speakWaveAction.isEnabled(), file);
        EXPECT_EQ(w->saveToWaveAction.isEnabled(), file);
        return {file,
                w->speakButton.isEnabled(),
                w->stopButton.isEnabled(),
                w->skipButton.isEnabled(),
                w->pauseButton.isEnabled(),
                w->pauseButton.text()};
    }
    // Checks the state PlaybackControl keeps for itself, which decides what the next command does.
    // The visible controls are compared separately through shown().
    void expectState(bool speaking, bool paused) {
        EXPECT_EQ(w->playback->isSpeaking(), speaking);
        EXPECT_EQ(w->playback->isPaused(), paused);
    }
    // Gives the lines from index from onwards, or an empty list when the log is no longer than
    // that.
    QStringList logSince(int from) const { return w->logLines().mid(from); }

    std::unique_ptr<test::MonitorRecorder> recorder;
    std::unique_ptr<ControlWindow> w;
};

TEST_F(PlaybackControlTest, EachStateShowsItsCommands) {
    EXPECT_EQ(shown(), kIdle); // after start-up
    struct {
        bool speaking, paused;
        Shown expected;
    } const cases[] = {
        {true, false, kSpeaking},
        {true, true, kPaused},
        {false, true, kPausedNoStream},
        {false, false, kIdle},
    };
    // Sets the state directly, without any speech, so that all four combinations are reached,
    // including paused without a stream.
    for (const auto& c : cases) {
        w->playback->UpdateControlState(c.speaking, c.paused);
        EXPECT_EQ(shown(), c.expected) << c.speaking << c.paused;
        expectState(c.speaking, c.paused);
    }
}

TEST_F(PlaybackControlTest, SpeakPlaysTheTextAndEndStreamReturnsToIdle) {
    // The second word's position counts the CR LF the text is spoken with.
    QSignalSpy words(w->voice.get(), &SpVoice::wordReached);
    // The spy above is connected before this call, so the first words can't be missed.
    ASSERT_TRUE(w->speakAndWaitForStart(QStringLiteral("Hello\nworld.")));
    EXPECT_EQ(w->logLines(), QStringList{kSpeak});
    EXPECT_EQ(shown(), kSpeaking);
    EXPECT_TRUE(recorder->waitForSound());
    ASSERT_TRUE(w->waitForEndStreams(1));
    EXPECT_EQ(shown(), kIdle);
    expectState(false, false);
    // Fatal, because the next lines index the second event.
    ASSERT_GE(words.size(), 2);
    // Arguments 2 and 3 are the word's position and length. "Hello" takes 0 to 4 and CR LF takes 5
    // and 6, so "world" starts at 7; a single LF would give 6. Its length is 5, without the full
    // stop.
    EXPECT_EQ(words[1][2].toInt(), 7);
    EXPECT_EQ(words[1][3].toInt(), 5);
}

TEST_F(PlaybackControlTest, SpeakWithEmptyTextOnlyLogs) {
    w->mainTextBox.clear();
    w->playback->SpeakBtn_Click();
    EXPECT_EQ(w->logLines(), QStringList{kSpeak});
    EXPECT_EQ(shown(), kIdle);

    // The same with a paused stream: Speak on an empty box doesn't even resume. With text in the
    // box it would, as SpeakWhilePausedResumesWithoutSpeakingAgain shows.
    ASSERT_TRUE(w->speakAndWaitForStart(kLongText));
    w->playback->PauseBtn_Click();
    w->mainTextBox.clear();
    w->playback->SpeakBtn_Click();
    EXPECT_EQ(logSince(1), (QStringList{kSpeak, kPause, kSpeak}));
    EXPECT_EQ(shown(), kPaused);
    expectState(true, true);
}

TEST_F(PlaybackControlTest, PauseAndResumeHoldAndReleaseTheSpeech) {
    ASSERT_TRUE(w->speakAndWaitForStart(kLongText));
    // Sound has to be heard before the pause; otherwise the silence below could just be speech
    // that had not begun.
    ASSERT_TRUE(recorder->waitForSound());
    w->playback->PauseBtn_Click();
    EXPECT_EQ(shown(), kPaused);
    expectState(true, true);
    EXPECT_TRUE(recorder->waitForSilence(300));

    w->playback->PauseBtn_Click();
    EXPECT_EQ(shown(), kSpeaking);
    expectState(true, false);
    EXPECT_TRUE(recorder->waitForSound());
    EXPECT_EQ(w->logLines(), (QStringList{kSpeak, kPause, kResume}));
}

// When paused with a stream, Speak acts as Resume: it releases the held speech and ignores the
// text now in the box. It still logs its own caption, not the Resume one.
TEST_F(PlaybackControlTest, SpeakWhilePausedResumesWithoutSpeakingAgain) {
    ASSERT_TRUE(w->speakAndWaitForStart(QStringLiteral("One short sentence to pause in.")));
    w->playback->PauseBtn_Click();
    ASSERT_TRUE(recorder->waitForSilence(200));
    w->mainTextBox.setPlainText(QStringLiteral("Another text that must not be spoken."));
    w->playback->SpeakBtn_Click();
    EXPECT_EQ(shown(), kSpeaking);
    EXPECT_TRUE(recorder->waitForSound());
    ASSERT_TRUE(w->waitForEndStreams(1));
    // Had the box been spoken again, its stream would have started too.
    EXPECT_FALSE(QTest::qWaitFor([&] { return w->streamsStarted > 1; }, 500));
    EXPECT_EQ(w->streamsStarted, 1);
    EXPECT_EQ(shown(), kIdle);
    EXPECT_EQ(w->logLines(), (QStringList{kSpeak, kPause, kSpeak}));
}

TEST_F(PlaybackControlTest, SpeakWhileSpeakingReplacesTheSpeech) {
    ASSERT_TRUE(w->speakAndWaitForStart(kLongText));
    ASSERT_TRUE(w->speakAndWaitForStart(QStringLiteral("Instead.")));
    // At least one and not exactly one, because the short second text may already have ended as
    // well when the wait returns.
    EXPECT_GE(w->streamsEnded, 1); // the first was purged
    ASSERT_TRUE(w->waitForEndStreams(2));
    EXPECT_EQ(w->streamsStarted, 2);
    EXPECT_EQ(shown(), kIdle);
}

// A refused Speak clears only the speaking half of the state. Idle follows from speaking, but a
// pause that was there before is kept, so the caption stays on Resume.
TEST_F(PlaybackControlTest, AFailedSpeakIsLoggedAndLeavesTheSpeakingState) {
    // Both XML bits at once is a word the voice refuses.
    struct {
        bool speaking, paused;
        Shown after;
    } const cases[] = {{true, false, kIdle}, {false, true, kPausedNoStream}};
    for (const auto& c : cases) {
        w->log.Clear();
        // Only the controls are put into this state; the voice itself has no stream. That is why
        // streamsStarted can be expected to stay 0 to the end.
        w->playback->UpdateControlState(c.speaking, c.paused);
        w->flags.setSpeakFlags(SpVoice::kAsync | SpVoice::kIsXML | SpVoice::kIsNotXML);
        w->mainTextBox.setPlainText(QStringLiteral("Not spoken."));
        w->playback->SpeakBtn_Click();
        const QStringList lines = w->logLines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], kSpeak);
        EXPECT_TRUE(lines[1].startsWith("Speak Error: ")) << lines[1].toStdString();
        // The label alone isn't enough: the voice's own description has to follow it.
        EXPECT_GT(lines[1].size(), QStringLiteral("Speak Error: ").size());
        EXPECT_EQ(shown(), c.after);
    }
    EXPECT_EQ(w->streamsStarted, 0);
}

TEST_F(PlaybackControlTest, IllFormedXmlIsLoggedWhereItIsWithHowToSpeakItAsWritten) {
    const QString text = QStringLiteral("<speak>Fish & chips</speak>");
    // Column 13, counted from 1, is the ampersand: seven characters of the tag, four of "Fish" and
    // a space come before it.
    const QString error = QStringLiteral(
        "Speak Error: XML error at line 1, column 13: Expected '#' or '[a-zA-Z]', but got ' '.");
    const QString hint =
        QStringLiteral(" (\"XML\" белгисини олиб ташласангиз, матн ёзилганидек айтилади)");
    // The hint is expected whenever the text was parsed as XML, whether by flag or by detection.
    // With kIsNotXML the same text is spoken without an error, so only the last entry produces a
    // stream.
    struct {
        int flags;
        QStringList log;
    } const cases[] = {
        {SpVoice::kAsync | SpVoice::kPurgeBeforeSpeak | SpVoice::kIsXML, {kSpeak, error + hint}},
        {SpVoice::kAsync | SpVoice::kPurgeBeforeSpeak, {kSpeak, error + hint}}, // found to be XML
        {SpVoice::kAsync | SpVoice::kPurgeBeforeSpeak | SpVoice::kIsNotXML, {kSpeak}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        w->log.Clear();
        w->flags.setSpeakFlags(c.flags);
        w->mainTextBox.setPlainText(text);
        w->playback->SpeakBtn_Click();
        EXPECT_EQ(w->logLines(), c.log);
    }
    ASSERT_TRUE(w->waitForEndStreams(1)); // spoken as written
}

TEST_F(PlaybackControlTest, SynchronousSpeakWhilePausedWithoutAStreamResumesFirst) {
    // A Speak without the async bit returns only when its speech is done, which an engine that
    // holds its streams never lets happen: the command must not wait on it.
    w->playback->PauseBtn_Click(); // idle: the engine now holds the next stream
    ASSERT_EQ(shown(), kPausedNoStream);
    // The click runs the check box's handler, which is what changes the flags. The assertion below
    // makes sure the bit is really gone, since an asynchronous Speak would make this test
    // meaningless.
    ControlClicks::setCheckValue(&w->asyncCheckBox, 0);
    ASSERT_EQ(w->flags.speakFlags() & SpVoice::kAsync, 0);
    // Taken before the click, because the click returns only after the speech. waitForSound()
    // hears just the audio that arrives after its own call and would come too late here.
    const std::int64_t from = recorder->sampleCount();
    w->mainTextBox.setPlainText(QStringLiteral("Spoken at once."));
    w->playback->SpeakBtn_Click(); // returns when the speech is done
    // Gives the last of the played audio time to reach the recorder before it is measured.
    EXPECT_TRUE(recorder->waitForMoreMs(200));
    EXPECT_GT(recorder->soundDurationMs(from), 0);
    EXPECT_EQ(w->logLines(), (QStringList{kPause, kSpeak}));
    // Speak has returned, but the end of its stream is an event of its own, and the controls go
    // back to idle only once that is handled.
    ASSERT_TRUE(w->waitForEndStreams(1, 5000));
    EXPECT_EQ(shown(), kIdle);
}

TEST_F(PlaybackControlTest, StopDropsTheSpeechAlsoWhilePaused) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "speaking");
        w->log.Clear();
        // The counters run on through both passes, so each pass waits for one more end than it
        // started with.
        const int ended = w->streamsEnded;
        ASSERT_TRUE(w->speakAndWaitForStart(kLongText));
        ASSERT_TRUE(recorder->waitForSound());
        if (paused)
            w->playback->PauseBtn_Click();
        w->playback->StopBtn_Click();
        EXPECT_EQ(shown(), kIdle);
        expectState(false, false);
        // The log was cleared above. It holds Speak and Stop when speaking, but Speak, Pause and
        // Stop when paused, so Stop's line is at index 1 or 2.
        EXPECT_EQ(logSince(paused ? 2 : 1), QStringList{QStringLiteral("Stop")});
        EXPECT_TRUE(w->waitForEndStreams(ended + 1, 5000));
        EXPECT_TRUE(recorder->waitForSilence(300));
    }
    // The engine was resumed: the next speech is heard.
    ASSERT_TRUE(w->speakAndWaitForStart(QStringLiteral("Heard again.")));
    EXPECT_TRUE(recorder->waitForSound());
}

TEST_F(PlaybackControlTest, SkipMovesOnOrLogsWhyTheCountIsNoNumber) {
    ASSERT_TRUE(w->speakAndWaitForStart(kLongText));
    // Argument 2 of the signal is the sentence's position in the spoken text. kLongText has no
    // line breaks, so these positions match the indexOf() results below without any CR LF shift.
    QSignalSpy sentences(w->voice.get(), &SpVoice::sentenceReached);
    struct {
        const char* count;
        const char* error; // nullptr: no error line
    } const cases[] = {
        {"abc", "Skip Error: \"abc\" is not a whole number"},
        {"70000", "Skip Error: 70000 is outside -32768 to 32767"},
        {"2", nullptr},
    };
    // The two bad counts come first and must leave the speech where it is. The loop has to finish
    // while the first sentence still plays, since the count of 2 is taken from the current
    // sentence.
    for (const auto& c : cases) {
        const int from = w->logLines().size();
        w->skipCountBox.setText(QString::fromUtf8(c.count));
        w->playback->SkipBtn_Click();
        QStringList expected{kSkip};
        if (c.error)
            expected << QString::fromUtf8(c.error);
        EXPECT_EQ(logSince(from), expected) << c.count;
        EXPECT_EQ(shown(), kSpeaking) << c.count;
    }
    // Two sentences on from the first: the third is reached and the second never is.
    const int second = kLongText.indexOf(QStringLiteral("The second"));
    const int third = kLongText.indexOf(QStringLiteral("A third"));
    // Compares with "at or after" the third sentence, because a later one may have been reached by
    // the time the condition is looked at.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !sentences.isEmpty() && sentences.back()[2].toInt() >= third; }, 10000));
    for (const QList<QVariant>& sentence : sentences)
        EXPECT_NE(sentence[2].toInt(), second);
}

// Moves each setting away from its default first, so that a default found after Reset can only
// come from Reset.
TEST_F(PlaybackControlTest, ResetRestoresEveryDefaultAndShowsIdle) {
    ControlClicks::setListIndex(&w->voiceList, 1);
    ControlClicks::setListText(&w->formatList, QStringLiteral("SAFT48kHz16BitStereo"));
    w->rateSlider.setValue(5);
    w->settings->RateSldr_Scroll();
    w->volumeSlider.setValue(30);
    w->settings->VolumeSldr_Scroll();
    ControlClicks::setCheckValue(&w->isXmlCheckBox, 0);
    ControlClicks::setCheckValue(&w->speakPunctuationCheckBox, 1);
    w->skipCountBox.setText(QStringLiteral("7"));
    w->playback->PauseBtn_Click(); // while idle: the engine holds the next stream
    ASSERT_EQ(shown(), kPausedNoStream);

    w->playback->ResetBtn_Click();
    EXPECT_EQ(w->voiceList.currentIndex(), 0);
    EXPECT_EQ(w->voice->Voice()->Id(), w->voice->GetVoices({}, {}).Item(0)->Id());
    EXPECT_EQ(w->audioOutputList.currentIndex(), 0);
    // Differs from start-up: the list shows its first entry again, but the voice is left without
    // an output object of its own, where start-up gives it the sink's.
    EXPECT_EQ(w->voice->AudioOutput(), nullptr);
    EXPECT_EQ(w->formatList.currentText(), "SAFT22kHz16BitMono");
    // Code 22 belongs to SAFT22kHz16BitMono, the text checked above. List and stream are both read
    // because the list alone wouldn't show that the format reached the voice.
    EXPECT_EQ(w->voice->AudioOutputStream()->Format()->Type(), 22);
    EXPECT_EQ(w->mainTextBox.toPlainText(), kResetText);
    EXPECT_EQ(w->volumeSlider.value(), 100);
    EXPECT_EQ(w->voice->Volume(), 100);
    EXPECT_EQ(w->rateSlider.value(), 0);
    EXPECT_EQ(w->voice->Rate(), 0);
    EXPECT_EQ(w->flags.speakFlags(), 11);
    EXPECT_FALSE(w->speakPunctuationCheckBox.isChecked());
    EXPECT_TRUE(w->isXmlCheckBox.isChecked());
    EXPECT_EQ(w->log.text(), QString());
    EXPECT_EQ(w->skipCountBox.text(), "0");
    EXPECT_EQ(shown(), kIdle);
    expectState(false, false);

    // The engine was resumed (a pause while idle would hold the next stream).
    ASSERT_TRUE(w->speakAndWaitForStart(QStringLiteral("After the reset.")));
    EXPECT_TRUE(recorder->waitForSound());
}

// With the persist flag, volume and rate set by markup outlast the text that set them. They have
// to be measured in the output, which is compared before the markup, after it and after Reset.
TEST_F(PlaybackControlTest, ResetEndsTheVolumeAndRateThatPersistedMarkupSet) {
    // Heard through a file, with the window's flags: loudness and length of one text.
    test::TempDir dir;
    int files = 0;
    // Speaks into a new file and returns loudness and length in seconds. The window's flags may
    // include async, so WaitUntilDone() must come before the file is closed. The stream is
    // detached before Close(), so the voice never holds a closed file.
    auto speak = [&] {
        auto file = std::make_shared<SpFileStream>();
        const QString path = dir.filePath(QStringLiteral("%1.wav").arg(++files));
        file->Open(path, 3, false);
        w->voice->setAudioOutputStream(file);
        w->voice->Speak(QStringLiteral("Testing one two three."), w->flags.speakFlags());
        w->voice->WaitUntilDone(-1);
        w->voice->setAudioOutputStream(nullptr);
        file->Close();
        const auto info = test::readWavInfo(path);
        return std::pair(test::rmsOf(test::readWavSamples(path)), double(info.frames) / info.rate);
    };
    const auto [rms, seconds] = speak();

    ControlClicks::setCheckValue(&w->persistXmlCheckBox, 1);
    ASSERT_EQ(w->flags.speakFlags() & SpVoice::kPersistXML, SpVoice::kPersistXML);
    const int ended = w->streamsEnded;
    ASSERT_TRUE(w->speakAndWaitForStart(
        QStringLiteral("<volume level=\"20\"/><rate absspeed=\"10\"/>Quiet and quick.")));
    ASSERT_TRUE(w->waitForEndStreams(ended + 1));
    const auto [quietRms, quickSeconds] = speak();
    // Shows that the markup really persisted. Below 0.4 of the loudness and 0.7 of the length lies
    // well outside the tolerances used after Reset, so a Reset that changed nothing can't pass.
    ASSERT_LT(quietRms, 0.4 * rms);
    ASSERT_LT(quickSeconds, 0.7 * seconds);

    w->playback->ResetBtn_Click();
    const auto [resetRms, resetSeconds] = speak();
    EXPECT_NEAR(resetRms, rms, 0.2 * rms);
    EXPECT_NEAR(resetSeconds, seconds, 0.1 * seconds);
}

// Reset doesn't stop running speech; it only sets the controls to idle. The end of that stream
// then arrives in the idle state and must not alter it.
TEST_F(PlaybackControlTest, ResetWhileSpeakingShowsIdleAndTheLaterEndStreamKeepsIt) {
    ASSERT_TRUE(w->speakAndWaitForStart(QStringLiteral("This sentence goes on after the reset.")));
    w->playback->ResetBtn_Click();
    EXPECT_EQ(shown(), kIdle);
    EXPECT_TRUE(w->logLines().isEmpty());
    EXPECT_EQ(w->streamsEnded, 0); // nothing was stopped
    ASSERT_TRUE(w->waitForEndStreams(1));
    EXPECT_EQ(shown(), kIdle);
    expectState(false, false);
}

TEST_F(PlaybackControlTest, EndStreamWhilePausedLeavesPausedWithoutAStreamThenSpeakResumes) {
    ASSERT_TRUE(w->speakAndWaitForStart(kLongText));
    w->playback->PauseBtn_Click();
    // The stream ends while paused (as when it fails): what the EndStream handler does.
    w->playback->UpdateControlState(false, w->playback->isPaused());
    EXPECT_EQ(shown(), kPausedNoStream);

    // Here Speak must start a new stream, unlike a Speak that is paused with a stream. The cleared
    // speaking state makes the difference, so one more start than before is awaited.
    const int started = w->streamsStarted;
    w->mainTextBox.setPlainText(QStringLiteral("Spoken after the pause."));
    w->playback->SpeakBtn_Click();
    EXPECT_EQ(shown(), kSpeaking);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->streamsStarted > started; }, 10000));
    EXPECT_TRUE(recorder->waitForSound());
    EXPECT_EQ(w->logLines(), (QStringList{kSpeak, kPause, kSpeak}));
}

} // namespace
} // namespace talvira
