// The Flite worker's text path on any bytes: taking the markup apart (every character keeps a
// place in the input, in order, and every mark kept inside a text a place in it), cutting
// utterances, and speaking them through real libflite with every event placed, punctuation
// spelled out or not. No fault; the answers go to /dev/null.

#include "FuzzRequire.h"
#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/core/WorkerText.h"
#include "platform/synth/flite/FliteEngine.h"
#include "platform/synth/flite/FliteText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

using namespace talvira;

namespace {

using talvira::fuzz::require;

void checkPieces(const std::u32string& input, bool ssml) {
    std::int32_t last = 0;
    for (const flitetext::Piece& p : flitetext::splitMarkup(input, ssml)) {
        if (p.kind != flitetext::Piece::Kind::Text)
            continue;
        require(p.text.size() == p.position.size(), "a place for every character");
        for (std::size_t i = 0; i < p.marks.size(); ++i)
            require(p.marks[i].at <= p.text.size() &&
                        (i == 0 || p.marks[i - 1].at <= p.marks[i].at),
                    "marks in order, inside the text");
        const flitetext::Piece spelled = flitetext::spellPunctuation(p);
        require(spelled.marks.size() == p.marks.size() &&
                    (spelled.marks.empty() || spelled.marks.back().at <= spelled.text.size()),
                "spelling keeps every mark inside the text");
        for (std::int32_t at : p.position) {
            require(at > last && at <= static_cast<std::int32_t>(input.size()),
                    "places in order, inside the input");
            last = at;
        }
        std::size_t end = 0;
        for (const flitetext::Utterance& u : flitetext::utterances(p.text, true)) {
            require(u.begin >= end && u.begin < u.end && u.end <= p.text.size(),
                    "utterances in order, inside the piece");
            end = u.end;
        }
    }
}

struct Engine {
    Engine() {
        int requests[2];
        if (pipe(requests) != 0)
            std::abort();
        sink = open("/dev/null", O_WRONLY);
        core = std::make_unique<WorkerCore>(requests[0], sink, engine);
        engine.initialise();
    }
    FliteEngine engine;
    int sink = -1;
    std::unique_ptr<WorkerCore> core;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 512)
        return 0; // synthesis time grows with the text; short texts find the faults
    const bool ssml = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    checkPieces(workertext::decodeUtf8(text), ssml);

    static Engine e;
    synthproto::Speak request;
    request.text = text;
    request.ssml = ssml;
    // The diphone voice is the fastest; the clustergen one shares the front end.
    request.voiceId = (data[0] & 2) ? "cmu_us_slt" : "cmu_us_kal";
    request.wordsPerMinute = (data[0] & 4) ? 430 : 175;
    request.punctuation = data[0] & 8;
    e.engine.speak(request, *e.core);
    return 0;
}
