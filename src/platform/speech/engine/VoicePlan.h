#pragma once

#include "platform/speech/base/SpObjectToken.h"
#include "platform/speech/engine/SpokenText.h"
#include "platform/speech/workers/WorkerClient.h"

#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace talvira {

// The voice token a <voice name> means: by its id, the id's last part ("en" for "gmw/en",
// "slt" for "cmu_us_slt"), or its description; nullptr when none is.
SpObjectTokenPtr voiceTokenNamed(const std::vector<SpObjectTokenPtr>& voices,
                                 const std::string& name);

// The voice a <voice> start tag chooses, given the voice in force around it (may be null):
// by its name when a voice has it; else by its xml:lang (a voice of that language, its region
// preferred when one is given; none given: the language of the voice in force), then its
// gender, then the nearest age, then the variant-th of the voices that match all that best.
// Among voices that match alike the voice in force comes first, then those of its engine,
// then, with no region asked for, the language's home region ("fr-fr" for "fr"), then the
// list's order. espeak-ng applies gender, age and variant itself as variants of its voices:
// with one of its voices in force and one of its voices of the language, that voice is chosen
// and the rest left to it.
struct VoiceChoice {
    SpObjectTokenPtr token;         // null: the voice in force speaks on
    bool engineApplies = false;     // espeak-ng applies the gender, age and variant itself
    bool languageUnmatched = false; // no listed voice has the language asked for
    QString notice;                 // what the log is told of it; empty when all is well
};
VoiceChoice chooseVoice(const std::vector<SpObjectTokenPtr>& voices,
                        const SpObjectTokenPtr& inForce, const enginetext::VoiceSwitch& asked);

// How a text is cut into runs, each a stretch that one engine speaks at one rate in one
// request: markup that switches to a voice of another engine, or of another rate, cuts the
// text there, and so does each <audio> element whose file is there, which is played as a run
// of its own. Each run ends where the next starts. Engine thread only.
class VoicePlan {
public:
    struct Run {
        int from = 0; // code point index in the prepared text
        std::string voiceId;
        int sound = -1; // an <audio> element's run: its index in prepared.sounds
    };

    VoicePlan() = default; // no runs: a sound file, spoken by name
    // The stream's own voice, which a <voice> without a name means.
    struct OwnVoice {
        std::string id;
        SpObjectTokenPtr token;
    };
    // voices are the tokens a <voice> may name, documentFolder where a relative <audio src> is
    // found; engines tells each voice's engine and rate (none: every voice is alike).
    VoicePlan(const SpokenText& text, const OwnVoice& own,
              const std::vector<SpObjectTokenPtr>& voices, const QString& documentFolder,
              const WorkerClient* engines);

    const std::vector<Run>& runs() const { return m_runs; }
    // The run that holds a code point index; there is at least one run.
    const Run& runAt(int index) const;
    // Where the run that holds index ends: the next run's start, or int's largest.
    int runEnd(int index) const;
    // For each of prepared.sounds: why it is not played and its text is spoken where it
    // stands (the log's notice); empty for one played as a run of its own.
    const std::vector<QString>& soundsNotPlayed() const { return m_soundsNotPlayed; }
    // For each of text.switches: the voice in force after it (null where the plan was made
    // without voices), and what the log is told of its choice (empty when all is well).
    const std::vector<SpObjectTokenPtr>& switchVoices() const { return m_switchVoices; }
    const std::vector<QString>& switchNotices() const { return m_switchNotices; }
    // The xml:lang attributes, as code point ranges, that ask for a language no voice speaks:
    // taken out of the engine's text so that its engine does not choose a voice of its own.
    const std::vector<std::pair<int, int>>& unmatchedLanguages() const {
        return m_unmatchedLanguages;
    }

    // The worker program a text's pieces are spoken by: one engine's alone when every run is
    // in that engine (a request never leaves the engine of the voice it names), every
    // engine's otherwise (nullptr); the first engine's when no worker tells the engines.
    const WorkerClient::Program* piecesProgram(const WorkerClient* engines) const;

    // The engine that speaks a voice: an unknown voice (and the empty id) is spoken by the
    // first engine, as the workers route it; empty without a worker.
    static std::string engineOf(const WorkerClient* engines, const std::string& voiceId);

private:
    void cutAtSounds(const PreparedText& prepared, const QString& documentFolder);

    std::vector<Run> m_runs;
    std::vector<QString> m_soundsNotPlayed;
    std::vector<SpObjectTokenPtr> m_switchVoices;
    std::vector<QString> m_switchNotices;
    std::vector<std::pair<int, int>> m_unmatchedLanguages;
};

} // namespace talvira
