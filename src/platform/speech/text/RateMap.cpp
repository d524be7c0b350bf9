#include "platform/speech/text/RateMap.h"

#include <algorithm>
#include <cmath>

namespace talvira {

namespace {
constexpr double kBaseWpm = 175.0;
constexpr double kMaxWpm = 430.0; // below espeak-ng's 450, where it slows down again
constexpr double kMinWpm = 80.0;  // espeak-ng's floor
// A word at espeak-ng's rate r lasts about 60/r seconds, so a word gap of g makes a word last
// 60/80 + g at the floor rate.
} // namespace

RateSetting rateSetting(int rate) {
    rate = std::clamp(rate, -10, 10);
    const double factor = std::pow(kMaxWpm / kBaseWpm, 1.0 / 10.0);
    const double wpm = kBaseWpm * std::pow(factor, rate);
    RateSetting setting;
    if (wpm >= kMinWpm) {
        setting.wordsPerMinute = static_cast<int>(std::lround(wpm));
        return setting;
    }
    setting.wordsPerMinute = static_cast<int>(kMinWpm);
    const double extraSeconds = 60.0 / wpm - 60.0 / kMinWpm;
    setting.wordGap10ms = std::max(1, static_cast<int>(std::lround(extraSeconds * 100.0)));
    return setting;
}

} // namespace talvira
