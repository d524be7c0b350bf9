// The worker's decoding of sound files handed to Speak, on any bytes as a file in memory:
// no fault, and every block it hands on is well-formed.

#include "FuzzRequire.h"
#include "platform/synth/core/SoundFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace talvira;

namespace {

using talvira::fuzz::require;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t blocks = 0;
    const std::string error =
        decodeSoundBytes(bytes, [&](int rate, int channels, std::vector<std::int16_t>&& pcm) {
            require(rate > 0, "a positive rate");
            require(channels == 1 || channels == 2, "one or two channels");
            require(!pcm.empty() && pcm.size() % static_cast<std::size_t>(channels) == 0,
                    "whole frames");
            // A small file can claim an endless stream; a few thousand blocks are plenty.
            return ++blocks < 2000;
        });
    (void)error;
    return 0;
}
