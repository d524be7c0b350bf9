/*
 * Works out each of the 36 audio formats from its position in the table and compares code, name
 * and PCM layout with what the library holds. The position alone decides all three, so inserting
 * or reordering an entry breaks the test. Codes outside 4 to 39 must then be refused both by the
 * lookup and by an existing format object.
 */
#include "platform/speech/base/AudioFormat.h"
#include "platform/speech/base/SpeechError.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace talvira;

TEST(AudioFormat, TableFollowsRatesThenWidthThenChannels) {
    const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const char* rateNames[] = {"8", "11", "12", "16", "22", "24", "32", "44", "48"};
    const auto& table = audioFormatTable();
    ASSERT_EQ(table.size(), 36u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& entry = table[i];
        // For i = 18 the rate index is 18 / 4 = 4 (22050), 18 % 4 = 2 gives 16 bits and the even
        // index gives mono, under code 22.
        const int bits = (i % 4) < 2 ? 8 : 16;
        const int channels = (i % 2) == 0 ? 1 : 2;
        const std::string expected = std::string("SAFT") + rateNames[i / 4] + "kHz" +
                                     std::to_string(bits) + "Bit" +
                                     (channels == 1 ? "Mono" : "Stereo");
        SCOPED_TRACE(expected);
        EXPECT_EQ(entry.code, int(i) + 4);
        EXPECT_EQ(entry.name, expected);
        EXPECT_EQ(entry.pcm, (PcmFormat{rates[i / 4], bits, channels}));
        // Comparing addresses demands the table's own entry from the lookup, not an equal copy.
        EXPECT_EQ(&audioFormatByCode(entry.code), &entry);
        names.insert(entry.name);
    }
    EXPECT_EQ(names.size(), 36u);
    EXPECT_STREQ(table.front().name, "SAFT8kHz8BitMono");
    EXPECT_EQ(table.front().code, 4);
    EXPECT_STREQ(table.back().name, "SAFT48kHz16BitStereo");
    EXPECT_EQ(table.back().code, 39);
    EXPECT_EQ(audioFormatByCode(22).pcm, (PcmFormat{22050, 16, 1}));
}

TEST(AudioFormat, RejectsCodesOutsideTheTableAndKeepsTheOldType) {
    // 3 and 40 are the direct neighbours of the valid range, where an off-by-one would show.
    for (const int code : {-1, 0, 1, 3, 40, 41, 1000}) {
        SCOPED_TRACE(code);
        try {
            audioFormatByCode(code);
            ADD_FAILURE() << "no error";
        } catch (const SpeechError& e) {
            EXPECT_EQ(e.number(), SpeechError::kInvalidArgument);
        }
        // Code 34 is index 30, so 44100 Hz, 16 bits, mono; a refused setType must leave both the
        // code and the PCM layout at that.
        SpAudioFormat format(34);
        EXPECT_THROW(format.setType(code), SpeechError);
        EXPECT_EQ(format.Type(), 34);
        EXPECT_EQ(format.pcm(), (PcmFormat{44100, 16, 1}));
    }
    EXPECT_EQ(SpAudioFormat().Type(), 22);
}
