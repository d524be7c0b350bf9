#include "platform/speech/engine/VoicePlan.h"

#include "platform/speech/engine/SoundSources.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <limits>

// A text whose markup switches to a voice of another engine (or of another rate) is spoken in
// runs, one request each, by the worker of each run's voice, one after the other into the same
// stream. Each run is a document of its own: the elements open at its start are opened again.

namespace talvira {

namespace {

// One engine, one rate: a run of one voice goes on in the other.
bool sameKind(const WorkerClient* engines, const std::string& a, const std::string& b) {
    if (a == b || !engines)
        return true;
    return VoicePlan::engineOf(engines, a) == VoicePlan::engineOf(engines, b) &&
           engines->sampleRate(a) == engines->sampleRate(b);
}

// The engine that reads a <voice>'s attributes itself and makes variants of its voices of them.
constexpr char kEngineOfVariants[] = "espeak-ng";

QString attributeOf(const SpObjectTokenPtr& token, const char* name) {
    return token ? token->GetAttribute(QString::fromLatin1(name)) : QString();
}

// A language tag's language and region, in small letters: "en-GB-x-rp" is en and gb, "fr" fr
// and none; a script ("cmn-Latn-pinyin") is passed over.
struct Language {
    QString primary, region;
};

Language languageOf(const QString& tag) {
    const QStringList parts = tag.toLower().replace(u'_', u'-').split(u'-', Qt::SkipEmptyParts);
    Language language;
    if (parts.isEmpty())
        return language;
    language.primary = parts.front();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        const auto allOf = [&](auto test) { return std::all_of(part.begin(), part.end(), test); };
        if (part.size() == 4 && allOf([](QChar c) { return c.isLetter(); }))
            continue;
        if ((part.size() == 2 && allOf([](QChar c) { return c.isLetter(); })) ||
            (part.size() == 3 && allOf([](QChar c) { return c.isDigit(); })))
            language.region = part;
        break;
    }
    return language;
}

// How well a voice speaks the language asked for: 0 not at all, 2 in the region asked for.
int languageFit(const Language& asked, const SpObjectTokenPtr& voice) {
    if (asked.primary.isEmpty())
        return 1;
    const Language has = languageOf(attributeOf(voice, "Language"));
    if (has.primary != asked.primary)
        return 0;
    return !asked.region.isEmpty() && has.region == asked.region ? 2 : 1;
}

// A whole number written in an attribute, or -1.
int wholeNumber(const std::string& text) {
    bool ok = false;
    const int n = QString::fromStdString(text).trimmed().toInt(&ok);
    return ok && n >= 0 ? n : -1;
}

} // namespace

VoiceChoice chooseVoice(const std::vector<SpObjectTokenPtr>& voices,
                        const SpObjectTokenPtr& inForce, const enginetext::VoiceSwitch& asked) {
    VoiceChoice choice;
    if (asked.named) {
        choice.token = voiceTokenNamed(voices, asked.name);
        if (choice.token)
            return choice;
        choice.notice = QStringLiteral("<voice name=\"%1\"> names no installed voice; ")
                            .arg(QString::fromStdString(asked.name));
        if (!asked.asksByAttributes()) {
            // espeak-ng makes voices of names such as "en+f3" itself.
            choice.notice += QStringLiteral("the engine speaking is given the name as it stands");
            return choice;
        }
        choice.notice += QStringLiteral("the voice is chosen by its other attributes");
    }
    if (!asked.asksByAttributes())
        return choice; // a bare <voice>: the voice in force goes on
    const bool languageAsked = !asked.language.empty();
    const Language language = languageOf(languageAsked ? QString::fromStdString(asked.language)
                                                       : attributeOf(inForce, "Language"));
    const QString gender = QString::fromStdString(asked.gender).trimmed().toLower();
    const int age = wholeNumber(asked.age);
    const int variant = wholeNumber(asked.variant);
    const QString engine = attributeOf(inForce, "Vendor");
    const bool engineApplies = engine == QLatin1String(kEngineOfVariants);

    struct Candidate {
        SpObjectTokenPtr token;
        int language = 0, gender = 0, ageDistance = 0; // the fit, in that precedence
        bool sameEngine = false;                       // as the voice in force
        int preference = 0; // among voices that fit alike: the lower, the better
    };
    std::vector<Candidate> candidates;
    for (const SpObjectTokenPtr& voice : voices) {
        Candidate c{voice, languageFit(language, voice)};
        if (c.language == 0)
            continue;
        if (!gender.isEmpty())
            c.gender = attributeOf(voice, "Gender").toLower() == gender;
        if (age >= 0) {
            const int has = attributeOf(voice, "Age").toInt();
            c.ageDistance = has > 0 ? std::abs(has - age) : std::numeric_limits<int>::max();
        }
        const QString region = languageOf(attributeOf(voice, "Language")).region;
        const bool home =
            !language.region.isEmpty() || region.isEmpty() || region == language.primary;
        c.sameEngine = attributeOf(voice, "Vendor") == engine;
        c.preference = (voice == inForce ? 0 : 4) + (c.sameEngine ? 0 : 2) + (home ? 0 : 1);
        candidates.push_back(std::move(c));
    }
    if (engineApplies) {
        std::vector<Candidate> own;
        for (const Candidate& c : candidates)
            if (c.sameEngine)
                own.push_back({c.token, c.language, 0, 0, true, c.preference});
        if (!own.empty())
            candidates = std::move(own);
    }
    if (candidates.empty()) {
        if (languageAsked) {
            choice.languageUnmatched = true;
            choice.notice = QStringLiteral("<voice xml:lang=\"%1\"> matches no installed voice; "
                                           "the voice around it speaks on")
                                .arg(QString::fromStdString(asked.language));
        }
        return choice;
    }
    // The best fit first, then by preference; the sort is stable, so the list's order last.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         if (a.language != b.language)
                             return a.language > b.language;
                         if (a.gender != b.gender)
                             return a.gender > b.gender;
                         if (a.ageDistance != b.ageDistance)
                             return a.ageDistance < b.ageDistance;
                         return a.preference < b.preference;
                     });
    std::size_t best = 1;
    while (best < candidates.size() && candidates[best].language == candidates[0].language &&
           candidates[best].gender == candidates[0].gender &&
           candidates[best].ageDistance == candidates[0].ageDistance)
        ++best;
    choice.engineApplies = engineApplies && attributeOf(candidates[0].token, "Vendor") == engine;
    // espeak-ng takes the variant among its own variants; elsewhere it counts the voices that
    // fit, from the first again past the last.
    const std::size_t nth =
        variant >= 1 && !choice.engineApplies ? static_cast<std::size_t>(variant - 1) % best : 0;
    choice.token = candidates[nth].token;
    return choice;
}

SpObjectTokenPtr voiceTokenNamed(const std::vector<SpObjectTokenPtr>& voices,
                                 const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    for (const auto& token : voices) {
        if (token->Id() == wanted || token->Id().endsWith(u'/' + wanted) ||
            token->Id().endsWith(u'_' + wanted) ||
            token->GetDescription().compare(wanted, Qt::CaseInsensitive) == 0)
            return token;
    }
    return nullptr;
}

std::string VoicePlan::engineOf(const WorkerClient* engines, const std::string& voiceId) {
    if (!engines)
        return std::string();
    const std::vector<VoiceInfo>& voices = engines->voices();
    const auto it = std::find_if(voices.begin(), voices.end(),
                                 [&](const VoiceInfo& v) { return v.id == voiceId; });
    if (it != voices.end())
        return it->engine;
    return voices.empty() ? std::string() : voices.front().engine;
}

VoicePlan::VoicePlan(const SpokenText& text, const OwnVoice& own,
                     const std::vector<SpObjectTokenPtr>& voices, const QString& documentFolder,
                     const WorkerClient* engines) {
    const std::string& utf8 = text.prepared.utf8;
    const std::string& voiceId = own.id;
    m_runs = {Run{0, voiceId}};
    const auto tokenOf = [&](const std::string& id) -> SpObjectTokenPtr {
        if (id == voiceId)
            return own.token;
        const auto it = std::find_if(voices.begin(), voices.end(),
                                     [&](const auto& t) { return t->Id().toStdString() == id; });
        return it != voices.end() ? *it : nullptr;
    };
    // Each open <voice>: the voice in force inside it, and what a worker that reads no voice
    // attributes makes of it: the voice it names, the voice its request names (the window
    // chose it), or the voice around it.
    enum class Entry { Named, Chosen, Around };
    struct Open {
        std::string id;
        Entry entry;
    };
    std::vector<Open> open;
    // The voice such a worker speaks at this point of a run.
    const auto workerVoice = [&](const Run& run) {
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            if (it->entry == Entry::Named)
                return it->id;
            if (it->entry == Entry::Chosen)
                return run.voiceId;
        }
        return run.voiceId;
    };
    for (const enginetext::VoiceSwitch& sw : text.switches) {
        const std::string outer = open.empty() ? voiceId : open.back().id;
        std::string id = outer;
        QString notice;
        if (sw.opens) {
            // A name no token has: the engine of the voice around it makes of it what it can.
            const VoiceChoice choice = chooseVoice(voices, tokenOf(outer), sw);
            if (choice.token)
                id = choice.token->Id().toStdString();
            if (choice.languageUnmatched)
                m_unmatchedLanguages.emplace_back(sw.languageFrom, sw.languageTo);
            notice = choice.notice;
            // A name it does not know changes nothing there; with its language taken out, an
            // element may ask for nothing more.
            const bool asks = !sw.gender.empty() || !sw.age.empty() || !sw.variant.empty() ||
                              (!sw.language.empty() && !choice.languageUnmatched);
            const Entry entry =
                sw.named ? (voiceTokenNamed(voices, sw.name) ? Entry::Named : Entry::Around)
                : asks   ? Entry::Chosen
                         : Entry::Around;
            open.push_back({id, entry});
        } else {
            if (!open.empty())
                open.pop_back();
            id = open.empty() ? voiceId : open.back().id;
        }
        m_switchVoices.push_back(tokenOf(id));
        m_switchNotices.push_back(notice);
        // Whether the worker of a run comes to that voice by itself: espeak-ng reads every
        // attribute (and chose as the window did), the other engines follow names only.
        const auto follows = [&](const Run& run) {
            return sameKind(engines, id, run.voiceId) &&
                   (engineOf(engines, run.voiceId) == kEngineOfVariants || workerVoice(run) == id);
        };
        if (follows(m_runs.back()))
            continue;
        // A start tag belongs to the run it opens, an end tag to the run it closes.
        const int at = sw.opens ? sw.tagStart : sw.index;
        if (enginetext::speaksBetween(utf8, m_runs.back().from, at)) {
            m_runs.push_back(Run{at, id});
            continue;
        }
        // Nothing is spoken since the last cut (blanks between two voices): that run takes the
        // new voice, and joins the one before when it is of its kind.
        m_runs.back().voiceId = id;
        if (m_runs.size() > 1 && follows(m_runs[m_runs.size() - 2]))
            m_runs.pop_back();
    }
    // A run with nothing left to say (the end tags closing a text) would only start its
    // engine's worker for silence.
    while (m_runs.size() > 1 &&
           !enginetext::speaksBetween(utf8, m_runs.back().from, std::numeric_limits<int>::max()))
        m_runs.pop_back();
    cutAtSounds(text.prepared, documentFolder);
}

// Each <audio> element whose file is there is a run of its own, in the voice in force there:
// its sound is decoded by the worker (libsndfile parses what it is given) and played between
// the text before and after; its content is that run's text when the worker cannot decode it.
// The content of any other is spoken where it stands, and the log says why once.
void VoicePlan::cutAtSounds(const PreparedText& prepared, const QString& documentFolder) {
    const auto splitAt = [this](int at) {
        auto it = std::upper_bound(m_runs.begin(), m_runs.end(), at,
                                   [](int i, const Run& r) { return i < r.from; });
        Run& holder = *(it - 1);
        if (holder.from == at)
            return static_cast<std::size_t>(it - 1 - m_runs.begin());
        const Run after{at, holder.voiceId, -1};
        const auto inserted = m_runs.insert(it, after);
        return static_cast<std::size_t>(inserted - m_runs.begin());
    };
    m_soundsNotPlayed.assign(prepared.sounds.size(), QString());
    for (std::size_t i = 0; i < prepared.sounds.size(); ++i) {
        const PreparedText::Sound& sound = prepared.sounds[i];
        QString why;
        if (soundElementPath(sound, documentFolder, why).isEmpty()) {
            m_soundsNotPlayed[i] = soundNotPlayedNotice(sound, why);
            continue;
        }
        const std::size_t first = splitAt(sound.from);
        const std::size_t end = splitAt(sound.to);
        m_runs[first].sound = static_cast<int>(i);
        // A voice switch inside its content speaks only in the fallback; the sound is one run.
        m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                     m_runs.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

const VoicePlan::Run& VoicePlan::runAt(int index) const {
    const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                        [](int i, const Run& r) { return i < r.from; });
    return after == m_runs.begin() ? m_runs.front() : *(after - 1);
}

int VoicePlan::runEnd(int index) const {
    const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                        [](int i, const Run& r) { return i < r.from; });
    return after == m_runs.end() ? std::numeric_limits<int>::max() : after->from;
}

const WorkerClient::Program* VoicePlan::piecesProgram(const WorkerClient* engines) const {
    const std::vector<WorkerClient::Program>& programs = WorkerClient::programs();
    if (!engines)
        return &programs.front();
    const std::string engine = engineOf(engines, m_runs.front().voiceId);
    for (const Run& run : m_runs)
        if (engineOf(engines, run.voiceId) != engine)
            return nullptr;
    const auto program =
        std::find_if(programs.begin(), programs.end(),
                     [&](const WorkerClient::Program& p) { return engine == p.engine; });
    return program != programs.end() ? &*program : nullptr;
}

} // namespace talvira
