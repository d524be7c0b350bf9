#pragma once

// The smallest engine that keeps every rule of SpeechEngine.h: a new engine starts as a copy of
// this folder (engine, main.cpp, one add_engine_worker line in src/platform/synth/CMakeLists.txt
// and an entry in the window's list of worker programs, WorkerClient::programs()). It speaks a
// tone for each word, so its events, its rate, its markup and its cancel can be checked without
// any speech library; where a real engine calls its library, the comments say what that call
// must give. Like Flite and Festival it takes no markup: the piece player hands it the text's
// utterances, and it speaks one at a time. One engine per process, on the process's one thread.

#include "platform/synth/core/SpeechEngine.h"
#include "platform/synth/pieces/PiecePlayer.h"

#include <cstdint>
#include <span>
#include <string>

namespace talvira {

class SkeletonEngine : public SpeechEngine, private PiecePlayer {
public:
    static constexpr int kSampleRate = 16000;

    SkeletonEngine();
    Start initialise() override;
    void speak(const synthproto::Speak& request, WorkerCore& core) override;

private:
    bool switchVoice(const std::string& name, WorkerCore& core) override;
    bool speakUtterance(const flitetext::Piece& piece, const flitetext::Utterance& part,
                        std::span<const flitetext::InlineMark> marks, bool trimOpening,
                        bool trimClosing, WorkerCore& core) override;
    // False once the request is cancelled.
    bool sendTone(double seconds, double level, double pitch, WorkerCore& core);
};

} // namespace talvira
