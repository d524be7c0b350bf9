/*
 * Checks that the format, output, voice and slider handlers pass the controls' values on to a real
 * voice, and that refused formats and outputs end up in the log. Two tests run without a sound
 * server, for the format table and for the failing output; the others use a fixture with the test
 * server's sink. The handlers depend on each other: a successful output selection goes on to apply
 * the selected format, and a failed one stops before it. To tell the two apart, tests change the
 * format list without running its handler and then read the format back from the voice's stream.
 */
#include "ControlWindow.h"

#include "PulseServer.h"
#include "platform/speech/base/AudioFormat.h"
#include "platform/widgets/ControlClicks.h"

#include <QSignalBlocker>
#include <gtest/gtest.h>

namespace talvira {
namespace {

using test::ControlWindow;

// Selects a list entry without running its handler, as if it had been picked earlier.
void selectQuietly(QComboBox& list, const QString& text) {
    // Blocks the list's signals until the function returns. A text that isn't in the list gives -1
    // from findText() and would clear the selection, so callers must use an existing entry.
    const QSignalBlocker blocker(&list);
    list.setCurrentIndex(list.findText(text));
}

// Reads the format from the voice's stream and not from the list, so a test sees what was really
// applied.
int outputType(const SpVoice& voice) {
    return voice.AudioOutputStream()->Format()->Type();
}

TEST(VoiceSettings, FormatListHoldsTheThirtySixFormatsInOrderWithTheirCodes) {
    test::NoPulseServer noServer;
    ControlWindow w;
    w.settings->FillFormatChoices();
    ASSERT_EQ(w.formatList.count(), 36);
    EXPECT_EQ(w.formatList.itemText(0), "SAFT8kHz8BitMono");
    EXPECT_EQ(w.formatList.itemData(0).toInt(), 4);
    EXPECT_EQ(w.formatList.itemText(35), "SAFT48kHz16BitStereo");
    EXPECT_EQ(w.formatList.itemData(35).toInt(), 39);
    EXPECT_EQ(w.formatList.itemText(18), "SAFT22kHz16BitMono");
    const char* rates[] = {"8", "11", "12", "16", "22", "24", "32", "44", "48"};
    const char* layouts[] = {"8BitMono", "8BitStereo", "16BitMono", "16BitStereo"};
    // Each rate has four layouts in a row. Index 18 gives 18 / 4 = 4, rate 22, and 18 % 4 = 2,
    // 16BitMono, with code 18 + 4 = 22. Other code relies on these codes, so an inserted or moved
    // entry breaks more than the order.
    for (int i = 0; i < 36; ++i) {
        EXPECT_EQ(w.formatList.itemText(i),
                  QStringLiteral("SAFT%1kHz%2").arg(rates[i / 4], layouts[i % 4]));
        EXPECT_EQ(w.formatList.itemData(i).toInt(), i + 4) << i;
    }
}

TEST(VoiceSettings, StartUpWithoutAudioOutputLogsTheErrorAndSkipsTheFormat) {
    test::NoPulseServer noServer;
    ControlWindow w;
    w.startUp();
    ASSERT_EQ(w.audioOutputList.count(), 1);
    EXPECT_EQ(w.audioOutputList.itemText(0), "No audio ouput object available");
    EXPECT_FALSE(w.audioOutputList.isEnabled());
    const QString label = QStringLiteral("Set audio output error: ");
    const QStringList lines = w.logLines();
    ASSERT_FALSE(lines.isEmpty());
    // Just one output error, and as the last line: nothing after the failed output may log again.
    EXPECT_EQ(lines.filter(label).size(), 1) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines.back().startsWith(label)) << lines.join(" | ").toStdString();
    EXPECT_GT(lines.back().size(), label.size());

    // The format handler ran when start-up selected the default format, not after the failed
    // output. Run the audio output handler again (as save to a wave file does) with another
    // format picked: nothing of the format reaches the voice.
    w.voice->setAllowAudioOutputFormatChangesOnNextSet(true);
    const int typeBefore = outputType(*w.voice);
    selectQuietly(w.formatList, "SAFT48kHz16BitStereo");
    w.settings->AudioOutputCB_Click();
    // Still true, because the format handler, which would have reset it, was not reached. The
    // fixture test below sees it turn false when the output succeeds.
    EXPECT_TRUE(w.voice->AllowAudioOutputFormatChangesOnNextSet());
    EXPECT_EQ(outputType(*w.voice), typeBefore);
    // One new line, the output's own error, and none from the format handler.
    EXPECT_EQ(w.logLines().size(), lines.size() + 1);
    EXPECT_TRUE(w.logLines().back().startsWith(label));
}

// Offers a window on the test server after an error-free start-up. There is no recorder, since
// these tests read the voice's properties and don't listen.
class VoiceSettingsWithDevice : public ::testing::Test {
protected:
    void SetUp() override {
        test::PulseServer::ensure();
        w = std::make_unique<ControlWindow>();
        w->startUp();
        ASSERT_TRUE(w->logLines().isEmpty()) << w->log.text().toStdString();
    }
    std::unique_ptr<ControlWindow> w;
};

TEST_F(VoiceSettingsWithDevice, PickingAnOutputAppliesTheSelectedFormat) {
    ASSERT_GE(w->audioOutputList.count(), 1);
    EXPECT_EQ(w->audioOutputList.itemText(0), test::PulseServer::kSinkDescription);
    EXPECT_EQ(w->voice->AudioOutput()->Id(), test::PulseServer::kSinkName);
    EXPECT_EQ(outputType(*w->voice), 22);
    EXPECT_FALSE(w->voice->AllowAudioOutputFormatChangesOnNextSet());

    // Sets up a change that only the output handler can carry out: the new format is selected but
    // its handler hasn't run, so the stream is still at 22 until the click below.
    w->voice->setAllowAudioOutputFormatChangesOnNextSet(true);
    selectQuietly(w->formatList, "SAFT48kHz16BitStereo");
    ControlClicks::setListIndex(&w->audioOutputList, 0); // the same entry again still applies
    EXPECT_EQ(outputType(*w->voice), 39);
    EXPECT_FALSE(w->voice->AllowAudioOutputFormatChangesOnNextSet());
    EXPECT_TRUE(w->logLines().isEmpty());
}

TEST_F(VoiceSettingsWithDevice, AFormatCodeTheVoiceRefusesIsLoggedAndTheStreamKeepsItsFormat) {
    // Appended after the 36 regular entries, hence index 36. Code 99 is stored as given and is
    // refused only when it is applied to the voice.
    w->settings->AddFormatChoice(QStringLiteral("SAFTBogus"), 99);
    ASSERT_EQ(w->formatList.count(), 37);
    EXPECT_EQ(w->formatList.itemData(36).toInt(), 99);
    ControlClicks::setListText(&w->formatList, QStringLiteral("SAFTBogus"));
    const QStringList lines = w->logLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("Set format error: ")) << lines[0].toStdString();
    EXPECT_GT(lines[0].size(), QStringLiteral("Set format error: ").size());
    EXPECT_EQ(outputType(*w->voice), 22);

    // Through the audio output handler the format's error is the format handler's own line.
    w->settings->AudioOutputCB_Click();
    // The first line comes from picking the entry, the second from the output handler running the
    // format handler again. An error passed up to the output handler would carry that handler's
    // label instead.
    ASSERT_EQ(w->logLines().size(), 2);
    EXPECT_TRUE(w->logLines()[1].startsWith("Set format error: "));
}

TEST_F(VoiceSettingsWithDevice, SlidersAndVoiceListReachTheVoice) {
    // Each row pairs a slider with its handler and the voice property to read back. The values are
    // the two ends of a range, low end first, so the high end can't pass on a value left from the
    // row before.
    struct {
        QSlider* slider;
        void (VoiceSettings::*handler)();
        int (SpVoice::*read)() const;
        int value;
    } const cases[] = {
        {&w->rateSlider, &VoiceSettings::RateSldr_Scroll, &SpVoice::Rate, -10},
        {&w->rateSlider, &VoiceSettings::RateSldr_Scroll, &SpVoice::Rate, 10},
        {&w->volumeSlider, &VoiceSettings::VolumeSldr_Scroll, &SpVoice::Volume, 0},
        {&w->volumeSlider, &VoiceSettings::VolumeSldr_Scroll, &SpVoice::Volume, 100},
    };
    for (const auto& c : cases) {
        c.slider->setValue(c.value);
        (w->settings.get()->*c.handler)();
        EXPECT_EQ((w->voice.get()->*c.read)(), c.value);
    }

    const SpObjectTokens voices = w->voice->GetVoices({}, {});
    // With a single voice the first and last tokens would be the same, and selecting the last
    // would prove nothing.
    ASSERT_GE(voices.Count(), 2);
    EXPECT_EQ(w->voice->Voice()->Id(), voices.Item(0)->Id());
    // The list index is used as the token index, so the last entry must select the last token.
    ControlClicks::setListIndex(&w->voiceList, w->voiceList.count() - 1);
    EXPECT_EQ(w->voice->Voice()->Id(), voices.Item(voices.Count() - 1)->Id());
    // The voice handler has no trap: an index the engine no longer has is the caller's error.
    w->voiceList.addItem(QStringLiteral("gone"));
    // One past the last token. Changing the index this way doesn't run the handler, so the
    // exception comes from the direct call below, where it is expected.
    w->voiceList.setCurrentIndex(w->voiceList.count() - 1);
    EXPECT_THROW(w->settings->VoiceCB_Click(), SpeechError);
}

} // namespace
} // namespace talvira
