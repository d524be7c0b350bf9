#pragma once

// Decoding of the sound files handed to Speak, apart from the worker's pipes so it can be
// driven on its own (the fuzz target feeds it bytes from memory). libsndfile reads the file;
// the audio comes out as 16-bit blocks of at most two channels, whatever the file's sample
// type (integer or float). More channels are mixed down to stereo by where each one stands
// (the file's channel map, else the WAVE order). Any thread; no shared state.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talvira {

// Receives each decoded block: rate in Hz, channels (1 or 2), interleaved samples. Returns
// false to stop decoding early.
using SoundSink =
    std::function<bool(int sampleRate, int channels, std::vector<std::int16_t>&& pcm)>;

// Decodes the file at path; returns the empty text on success (also when the sink stopped
// early), else a description of why the file cannot be played. notSoundFile, when given, is
// set when libsndfile does not read the file at all (rather than failing inside it).
std::string decodeSoundFile(const std::string& path, const SoundSink& sink,
                            bool* notSoundFile = nullptr);

// The same for a file's bytes held in memory.
std::string decodeSoundBytes(std::string_view bytes, const SoundSink& sink,
                             bool* notSoundFile = nullptr);

} // namespace talvira
