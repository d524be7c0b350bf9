#pragma once

// The pitch of Festival's HTS voices. Festival hands its HTS engine only the voice file and a
// speed, so the engine's own shift of the voice's pitch by half tones is set from here: the
// worker is linked with the engine's speed setter wrapped (-Wl,--wrap), and the wrapper, which
// Festival calls before each utterance, sets the shift beside the speed. Process-wide; the
// worker's one thread.

namespace talvira::htspitch {

// The shift the next HTS utterances are spoken with, as a factor of the voice's own pitch
// (1: its own).
void setFactor(double factor);

} // namespace talvira::htspitch
