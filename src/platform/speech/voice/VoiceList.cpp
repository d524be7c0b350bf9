/*
 * Turns the voice records of the engines into the list and the texts that SpVoice shows.
 * localeLanguage supplies the tag, and orderVoices sorts by voiceDescription and then moves at
 * most one voice, the best match for that tag, to the front, where SpVoice picks it as the
 * default.
 */
#include "platform/speech/voice/VoiceList.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace talvira {

namespace {

// Goes through unsigned char because std::tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "en-us" gives "en"; a tag without a hyphen comes back whole.
std::string primaryOf(const std::string& tag) {
    return tag.substr(0, tag.find('-'));
}

} // namespace

std::string localeLanguage() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first non-empty value decides, even if it is "C": LC_ALL=C with LANG=uz_UZ gives
        // "en-us".
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // "uz_UZ.UTF-8@cyrillic" → "uz_UZ"
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Tested after the cut above, so that "C.UTF-8" counts as "C" too.
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return "en-us";
    std::replace(locale.begin(), locale.end(), '_', '-');
    return lower(locale);
}

QString voiceDescription(const VoiceInfo& voice) {
    QString name =
        QString::fromStdString(voice.name).replace(QLatin1Char('_'), QLatin1Char(' ')).simplified();
    // A name of nothing but underscores is empty by now as well, and falls back to the identifier.
    return name.isEmpty() ? QString::fromStdString(voice.id) : name;
}

SpObjectToken::Attributes voiceAttributes(const VoiceInfo& voice) {
    SpObjectToken::Attributes attributes;
    const auto add = [&](const char* name, QString value) {
        if (!value.isEmpty())
            attributes.emplace_back(QString::fromLatin1(name), std::move(value));
    };
    add("Language", QString::fromStdString(voice.language));
    QString gender = QString::fromStdString(voice.gender);
    if (!gender.isEmpty())
        gender[0] = gender[0].toUpper();
    add("Gender", gender);
    // An age of 0 or less becomes an empty string, which add leaves out.
    add("Age", voice.age > 0 ? QString::number(voice.age) : QString());
    add("Vendor", QString::fromStdString(voice.engine));
    return attributes;
}

std::vector<VoiceInfo> orderVoices(std::vector<VoiceInfo> voices,
                                   const std::string& localeLanguage) {
    // Where engines share a language, the first engine's voice stays the locale's voice.
    const std::string firstEngine = voices.empty() ? std::string() : voices.front().engine;
    {
        // Each description is made once, not at every comparison: with espeak-ng's hundred
        // and more voices the sort otherwise builds it some two thousand times at start-up.
        std::vector<std::pair<QString, VoiceInfo>> keyed;
        keyed.reserve(voices.size());
        for (VoiceInfo& v : voices) {
            QString description = voiceDescription(v);
            keyed.emplace_back(std::move(description), std::move(v));
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            const int byName = QString::compare(a.first, b.first, Qt::CaseInsensitive);
            // Equal names fall back to the identifier, so the order does not depend on how the
            // engines listed them.
            return byName != 0 ? byName < 0 : a.second.id < b.second.id;
        });
        for (size_t i = 0; i < keyed.size(); ++i)
            voices[i] = std::move(keyed[i].second);
    }
    const std::string tag = lower(localeLanguage);
    const std::string primary = primaryOf(tag);
    if (primary.empty())
        return voices;
    // Best match first: the exact tag, the primary language alone, a dialect of it; the first
    // engine's voices before the others' at each.
    constexpr int kMatchKinds = 3;
    // Ranks 0 to 2 are the first engine's, 3 to 5 the others', and 6 is no match. For "en-us" the
    // first engine's "en-gb" (2) therefore beats another engine's exact "en-us" (3).
    constexpr int kNoMatch = 2 * kMatchKinds;
    const auto rank = [&](const VoiceInfo& v) {
        const std::string language = lower(v.language);
        const int other = v.engine == firstEngine ? 0 : kMatchKinds;
        if (language == tag)
            return 0 + other;
        if (language == primary)
            return 1 + other;
        if (primaryOf(language) == primary)
            return 2 + other;
        return kNoMatch;
    };
    auto best = voices.end();
    int bestRank = kNoMatch;
    for (auto it = voices.begin(); it != voices.end(); ++it) {
        const int r = rank(*it);
        // Strictly less, so among equal ranks the first by description wins.
        if (r < bestRank) {
            bestRank = r;
            best = it;
        }
    }
    // Rotating instead of swapping keeps the rest sorted: A B C D with C as the best becomes C A B
    // D.
    if (best != voices.end())
        std::rotate(voices.begin(), best, best + 1);
    return voices;
}

} // namespace talvira
