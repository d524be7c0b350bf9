// espeak-ng under random and mutated text through the worker, as the window would hand it
// over (plain text and normalised SSML) and as raw SSML straight to espeak-ng. Audio goes
// nowhere; a worker that dies or hangs is counted, its input kept, and a new one started.
//   soak_espeak [SECONDS=60] [SEED=1] [KEEP_DIR]
// Prints figures; exits 0 whatever it finds (a program, not a test).

#include "platform/speech/base/SpeechError.h"
#include "platform/speech/text/Markup.h"
#include "platform/speech/workers/WorkerClient.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace talvira;
using Clock = std::chrono::steady_clock;

namespace {

// Each input starts from one of these, and mutate also cuts pieces out of them to splice in.
// Several hold characters of more than one byte, so byte edits can break the encoding as well as
// the markup.
const std::vector<std::string> kSeeds = {
    "Hello world. This is a test of the speech engine, with numbers 1,234.56 and dates 12/03/2026.",
    "Aytilishi kerak bo'lgan so'zni kiriting. Салом, бу ўзбекча овоз.",
    "<speak version=\"1.0\" xml:lang=\"en\"><s>One <emphasis>two</emphasis> three.</s>"
    "<break time=\"100ms\"/><prosody rate=\"fast\" pitch=\"+20%\">Quick</prosody>"
    "<say-as interpret-as=\"characters\">abc</say-as><mark name=\"5\"/>"
    "<audio src=\"x.wav\">alt</audio><voice name=\"de\">Guten Tag</voice></speak>",
    "<volume level=\"30\"/>Quiet <rate absspeed=\"8\"/>fast <pitch absmiddle=\"-5\"/>low "
    "<silence msec=\"50\"/><bookmark mark=\"2\"/>end.",
    "e.g. i.e. Mr. Dr. St. 3rd 21st 100% $5 €10 ½ ¾ ™ © ® ... !!! ??? --- *** ###",
    "don't won't it's well-known o'clock rock'n'roll 'quoted' \"double\" «guillemets»",
};

// Tags, quotes and entities are left unbalanced, so one insertion can open an element or attribute
// that nothing closes. The escaped bytes are whole UTF-8 sequences; they turn invalid only when a
// later edit cuts them.
const char* const kFragments[] = {
    "<",
    ">",
    "&",
    "&amp;",
    "&#x41;",
    "&#0;",
    "<s>",
    "</s>",
    "<p>",
    "<break/>",
    "<mark name=\"",
    "\"/>",
    "<prosody rate=\"x-slow\">",
    "</prosody>",
    "<voice name=\"zz\">",
    "</voice>",
    "<say-as interpret-as=\"",
    "\">",
    "<emphasis level=\"strong\">",
    "</emphasis>",
    "'",
    "-",
    ".",
    ",",
    "...",
    "  ",
    "\n",
    "\t",
    "1",
    "99999999999999999999",
    "\xe2\x80\x99",
    "\xf0\x9f\x98\x80",
    "\xcc\x81",
    "\xd9\x85",
    "\xe4\xb8\xad",
    "[[",
    "]]",
    "_^_",
    "\\",
    "%",
};

// Applies one to eight edits, each to the result of the one before. Positions count bytes, not
// characters, so the result may be invalid UTF-8 or hold zero bytes.
std::string mutate(std::string s, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        // The end is a valid position, so insertions can append. Cases that need an existing byte
        // wrap it with % s.size(): for 10 bytes, 10 becomes 0.
        const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 5) {
        case 0: // insert a fragment
            s.insert(at, kFragments[rng() % std::size(kFragments)]);
            break;
        case 1: // flip a byte
            // The new byte is random and may equal the old one. The check for empty avoids a
            // modulo by zero, here and in the cases below.
            if (!s.empty())
                s[at % s.size()] = static_cast<char>(rng());
            break;
        case 2: // erase a run
            if (!s.empty())
                s.erase(at % s.size(), rng() % 16);
            break;
        case 3: { // repeat a run
            if (s.empty())
                break;
            const std::size_t from = at % s.size();
            // Copied out first, because the insertions below shift the bytes it came from.
            const std::string run = s.substr(from, 1 + rng() % 24);
            const int times = 1 + static_cast<int>(rng() % 40);
            // The size is tested before each insertion, so the last may overshoot: 4095 bytes plus
            // a run of 24 gives 4119, trimmed after the loop.
            for (int t = 0; t < times && s.size() < 4096; ++t)
                s.insert(from, run);
            break;
        }
        default: // splice another seed
            s.insert(at, kSeeds[rng() % kSeeds.size()].substr(0, 1 + rng() % 64));
            break;
        }
    }
    if (s.size() > 4096)
        s.resize(4096);
    return s;
}

enum class Outcome { Done, Error, Died, Hung };

Outcome speakOnce(WorkerClient& worker, std::uint32_t id, const std::string& text, bool ssml,
                  const SynthSettings& settings) {
    worker.speakText(id, text, ssml, settings);
    for (;;) {
        const auto m = worker.next(10000);
        if (!m) {
            worker.terminate();
            return Outcome::Hung;
        }
        if (m->is<WorkerMessage::Died>())
            return Outcome::Died;
        if (m->requestId != id)
            continue;
        if (m->is<WorkerMessage::Done>())
            return Outcome::Done;
        if (m->is<WorkerMessage::Error>())
            return Outcome::Error;
    }
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1u;
    const std::string keepDir = argc > 3 ? argv[3] : "";
    // The same seed repeats the same draws, but the clock decides how many inputs a run reaches.
    std::mt19937 rng(seed);

    std::unique_ptr<WorkerClient> worker;
    std::vector<VoiceInfo> voices;
    long inputs = 0, deaths = 0, hangs = 0, refused = 0, raw = 0;
    long deathsViaWindowPath = 0;
    std::uint32_t id = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        // True on the first turn, after a reset below, and when the worker ended between inputs.
        if (!worker || !worker->alive()) {
            worker = WorkerClient::start();
            voices = worker->voices();
        }
        std::string text = mutate(kSeeds[rng() % kSeeds.size()], rng);
        const int path = static_cast<int>(rng() % 3);
        bool ssml = false;
        // The raw path keeps these exact bytes; the other two decode them through QString, which
        // replaces invalid UTF-8.
        std::string handed = text;
        if (path == 0) { // plain text as the window hands it over
            handed = preparePlainText(
                         QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))
                         .utf8;
        } else if (path == 1) { // XML through the normaliser
            try {
                handed =
                    prepareXmlText(
                        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), {})
                        .utf8;
                ssml = true;
            } catch (const SpeechError&) {
                // Refused text never reaches the worker, so it is left out of inputs and takes no
                // id.
                ++refused;
                continue;
            }
        } else { // raw SSML straight to espeak-ng
            ssml = true;
            ++raw;
        }
        SynthSettings settings;
        settings.voiceId = voices.empty() ? "" : voices[rng() % voices.size()].id;
        // 80 to 450 inclusive.
        settings.wordsPerMinute = 80 + static_cast<int>(rng() % 371);
        settings.punctuation = rng() % 2;
        ++inputs;
        const Outcome outcome = speakOnce(*worker, ++id, handed, ssml, settings);
        if (outcome == Outcome::Died || outcome == Outcome::Hung) {
            (outcome == Outcome::Died ? deaths : hangs)++;
            // Hangs count here too: a single hang on plain text gives 0 deaths, 1 hang and 1 here.
            if (path != 2)
                ++deathsViaWindowPath;
            std::fprintf(stderr, "%s on %s input (voice %s): %zu bytes\n",
                         outcome == Outcome::Died ? "death" : "hang", path == 2 ? "raw" : "window",
                         settings.voiceId.c_str(), handed.size());
            if (!keepDir.empty()) {
                const std::string name =
                    keepDir + "/killer-" + std::to_string(id) + (ssml ? ".ssml" : ".txt");
                if (FILE* f = std::fopen(name.c_str(), "wb")) {
                    // One line of settings precedes the input; strip it before replaying the file.
                    std::fprintf(f, "voice=%s wpm=%d punct=%d\n", settings.voiceId.c_str(),
                                 settings.wordsPerMinute, settings.punctuation ? 1 : 0);
                    // Written by length, as the text may contain zero bytes.
                    std::fwrite(handed.data(), 1, handed.size(), f);
                    std::fclose(f);
                }
            }
            // Makes the next turn start a new worker.
            worker.reset();
        }
    }
    std::printf("espeak-stress-inputs: %ld inputs (goal many)\n", inputs);
    std::printf("espeak-stress-raw-ssml: %ld inputs\n", raw);
    std::printf("espeak-stress-refused-xml: %ld inputs\n", refused);
    std::printf("espeak-stress-worker-deaths: %ld deaths (goal 0 from the window's path)\n",
                deaths);
    std::printf("espeak-stress-deaths-window-path: %ld deaths (goal 0)\n", deathsViaWindowPath);
    std::printf("espeak-stress-hangs: %ld hangs (goal 0)\n", hangs);
    return 0;
}
