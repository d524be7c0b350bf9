#pragma once

namespace talvira {

constexpr int kMinRate = -10;
constexpr int kMaxRate = 10;

// How a voice rate -10..10 is spoken: espeak-ng's words per minute, geometric around its
// default 175, and below espeak-ng's floor of 80 words per minute extra gaps between words so
// that the speech still slows down with every step. Any thread.
struct RateSetting {
    int wordsPerMinute = 175;
    int wordGap10ms = 0;
};

RateSetting rateSetting(int rate); // rate is clamped to -10..10

} // namespace talvira
