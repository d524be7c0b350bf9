#include "platform/synth/festival/HtsPitch.h"

#include <cmath>

struct _HTS_Engine;

extern "C" {
// The HTS engine's own functions, linked from Festival's library.
void __real_HTS_Engine_set_speed(_HTS_Engine* engine, double speed);
void HTS_Engine_add_half_tone(_HTS_Engine* engine, double halfTones);
void __wrap_HTS_Engine_set_speed(_HTS_Engine* engine, double speed);
}

namespace {
double halfTones = 0;
}

// Festival sets the speed on its engine before every HTS utterance, and the engine keeps the
// half tones until set again, so each utterance has the shift set last.
void __wrap_HTS_Engine_set_speed(_HTS_Engine* engine, double speed) {
    __real_HTS_Engine_set_speed(engine, speed);
    HTS_Engine_add_half_tone(engine, halfTones);
}

namespace talvira::htspitch {

void setFactor(double factor) {
    halfTones = factor > 0 ? 12.0 * std::log2(factor) : 0.0;
}

} // namespace talvira::htspitch
