/*
 * Checks that the flag word handed to the voice stays in step with six check boxes, without a
 * window or a voice. FlagBoxes joins the boxes to a SpeakFlags object, so a simulated click runs a
 * handler that changes the word. SetDefaults is called with false for start-up and with true for
 * Reset, and the tests compare the word and the boxes afterwards. The bit arithmetic is also
 * tested on its own.
 */
#include "playback/SpeakFlags.h"
#include "platform/widgets/ControlClicks.h"

#include <QCheckBox>
#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace talvira {
namespace {

// The order is shared by the box array, the pointers given to SpeakFlags and the expected arrays;
// kBoxCount has to stay last to give their size.
enum Box { Aync, Purge, IsFilename, IsXML, PersistXML, SpeakPunc, kBoxCount };

// The six boxes as the window creates them (unchecked), their handlers registered the way the
// window registers them.
struct FlagBoxes {
    // Declared before flags, which is given the addresses of these boxes and must be destroyed
    // first.
    std::array<QCheckBox, kBoxCount> boxes;
    SpeakFlags flags{{&boxes[Aync], &boxes[Purge], &boxes[IsFilename], &boxes[IsXML],
                      &boxes[PersistXML], &boxes[SpeakPunc]}};

    FlagBoxes() {
        // The handlers hold this pointer, so the object must stay where it was built; QCheckBox
        // members already rule out copying and moving it.
        ControlClicks::setHandler(&boxes[Aync], [this] { flags.chkSpFlagAync_Click(); });
        ControlClicks::setHandler(&boxes[Purge],
                                  [this] { flags.chkSpFlagPurgeBeforeSpeak_Click(); });
        ControlClicks::setHandler(&boxes[IsFilename],
                                  [this] { flags.chkSpFlagIsFilename_Click(); });
        ControlClicks::setHandler(&boxes[IsXML], [this] { flags.chkSpFlagIsXML_Click(); });
        ControlClicks::setHandler(&boxes[PersistXML],
                                  [this] { flags.chkSpFlagPersistXML_Click(); });
        ControlClicks::setHandler(&boxes[SpeakPunc],
                                  [this] { flags.chkSpFlagNLPSpeakPunc_Click(); });
    }
    void set(Box box, int value) { ControlClicks::setCheckValue(&boxes[box], value); }
    std::array<bool, kBoxCount> checked() const {
        std::array<bool, kBoxCount> result{};
        for (int i = 0; i < kBoxCount; ++i)
            result[i] = boxes[i].isChecked();
        return result;
    }
};

// These three checked boxes give 1 + 2 + 8 = 11.
constexpr std::array<bool, kBoxCount> kDefaultBoxes = {true, true, false, true, false, false};
constexpr std::array<bool, kBoxCount> kAllBoxes = {true, true, true, true, true, true};
constexpr std::array<bool, kBoxCount> kNoBoxes = {false, false, false, false, false, false};

struct Step {
    Box box;
    int value;
};

// The steps run in order after start-up, followed by a Reset if resetAfter is set.
struct FlagCase {
    const char* name;
    std::vector<Step> userSteps; // after start-up
    bool resetAfter;
    int expectedFlags;
    std::array<bool, kBoxCount> expectedBoxes;
};

TEST(SpeakFlags, FollowTheBoxesFromStartUpThroughUserChangesAndReset) {
    const std::vector<Step> allOn = {{IsFilename, 1}, {PersistXML, 1}, {SpeakPunc, 1}};
    const std::vector<Step> allOff = {{Aync, 0}, {Purge, 0}, {IsXML, 0}};
    const std::vector<Step> mixed = {{Aync, 0}, {IsXML, 0}, {IsFilename, 1}, {SpeakPunc, 1}};
    // Unchecking XML swaps bit 8 for bit 16 instead of just clearing it: 11 - 8 + 16 = 19. That is
    // why the word is 16, not 0, with no box checked. With all boxes checked it is 11 + 4 + 32 +
    // 64 = 111.
    const FlagCase cases[] = {
        {"start-up", {}, false, 11, kDefaultBoxes},
        {"XML off", {{IsXML, 0}}, false, 19, {true, true, false, false, false, false}},
        {"XML off and on again", {{IsXML, 0}, {IsXML, 1}}, false, 11, kDefaultBoxes},
        {"all boxes", allOn, false, 111, kAllBoxes},
        {"no box", allOff, false, 16, kNoBoxes},
        {"reset after all boxes", allOn, true, 11, kDefaultBoxes},
        {"reset after no box", allOff, true, 11, kDefaultBoxes},
        {"reset after a mix", mixed, true, 11, kDefaultBoxes},
        {"reset after start-up", {}, true, 11, kDefaultBoxes},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case so that no box or bit carries over.
        FlagBoxes f;
        f.flags.SetDefaults(false);
        for (const Step& step : c.userSteps)
            f.set(step.box, step.value);
        if (c.resetAfter)
            f.flags.SetDefaults(true);
        EXPECT_EQ(f.flags.speakFlags(), c.expectedFlags);
        EXPECT_EQ(f.checked(), c.expectedBoxes);
    }
}

TEST(SpeakFlags, ResetClearsBitsWhoseBoxHandlersDoNotRun) {
    // A word out of step with its boxes (set from code) is still 11 after Reset, although no
    // box changes and no handler runs.
    FlagBoxes f;
    f.flags.SetDefaults(false);
    // Makes the word 79 while the boxes still show the defaults.
    f.flags.setSpeakFlags(11 | 4 | 64);
    f.flags.SetDefaults(true);
    EXPECT_EQ(f.flags.speakFlags(), 11);
}

TEST(SpeakFlags, AnyNonZeroBoxValueSetsTheBit) {
    // Other bits must survive: clearing 4 in 111 leaves 107, and setting 32 in 16 gives 48.
    // Clearing bit 1 in -1, where every bit is set, gives -2.
    struct {
        int value, flags, bit, expected;
    } const cases[] = {
        {1, 0, 4, 4}, {-1, 0, 4, 4}, {2, 0, 64, 64}, {0, 111, 4, 107},
        {0, 0, 4, 0}, {1, 4, 4, 4},  {0, -1, 1, -2}, {1, 16, 32, 48},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeakFlags::ApplyFlagBit(c.value, c.flags, c.bit), c.expected)
            << c.value << " " << c.flags << " " << c.bit;

    FlagBoxes f;
    // Starting from 0 makes the result the bit of this one box, 32.
    f.flags.setSpeakFlags(0);
    f.boxes[PersistXML].setTristate(true);
    f.boxes[PersistXML].setCheckState(Qt::PartiallyChecked); // a grayed box counts as set
    f.flags.chkSpFlagPersistXML_Click();
    EXPECT_EQ(f.flags.speakFlags(), 32);
}

} // namespace
} // namespace talvira
