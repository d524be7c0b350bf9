#include "platform/synth/festivalvoices/FestivalVoices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace talvira::festivalvoices {

namespace {

namespace fs = std::filesystem;

struct Language {
    std::string_view festival; // as a voice declares it, or its folder is named
    std::string_view name;
    std::string_view tag;
    std::string_view encoding;
};

// The languages Debian ships Festival voices for. Festival reads bytes: the Czech and the
// Latin-script European voices' lexicons and letter rules are written in ISO-8859 encodings,
// the newer voices (Russian, the Indian languages) in UTF-8.
constexpr Language kLanguages[] = {
    {"english", "English", "en", "UTF-8"},      {"russian", "Russian", "ru", "UTF-8"},
    {"czech", "Czech", "cs", "ISO-8859-2"},     {"finnish", "Finnish", "fi", "ISO-8859-1"},
    {"italian", "Italian", "it", "ISO-8859-1"}, {"spanish", "Spanish", "es", "ISO-8859-1"},
    {"catalan", "Catalan", "ca", "ISO-8859-1"}, {"welsh", "Welsh", "cy", "ISO-8859-1"},
    {"german", "German", "de", "ISO-8859-1"},   {"french", "French", "fr", "ISO-8859-1"},
    {"hindi", "Hindi", "hi", "UTF-8"},          {"marathi", "Marathi", "mr", "UTF-8"},
    {"telugu", "Telugu", "te", "UTF-8"},
};

// The rates of the voices Debian ships, as each one synthesises; another voice's audio is
// resampled by the worker to the rate given here.
struct KnownRate {
    std::string_view id;
    int rate;
};
constexpr KnownRate kRates[] = {
    {"kal_diphone", 16000},           {"ked_diphone", 16000},        {"rab_diphone", 16000},
    {"cmu_us_slt_arctic_hts", 32000}, {"msu_ru_nsh_clunits", 16000}, {"czech_dita", 32000},
    {"suo_fi_lj_diphone", 22050},     {"hy_fi_mv_diphone", 22050},
};

// The synthesis method a voice's name ends in, as the voice list shows it.
struct Method {
    std::string_view suffix;
    std::string_view label;
};
constexpr Method kMethods[] = {{"_hts", "HTS"},         {"_diphone", "diphone"},
                               {"_clunits", "clunits"}, {"_multisyn", "multisyn"},
                               {"_mbrola", "MBROLA"},   {"_cg", "clustergen"},
                               {"_ldom", "clunits"}};

// A voice's file declares the voice near its top; what lies past this is its data.
constexpr std::size_t kDeclarationBytes = 64 * 1024;

std::string readHead(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(kDeclarationBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return text;
}

bool namesVoice(const std::string& scheme, std::size_t at, const std::string& name) {
    return scheme.compare(at, name.size(), name) == 0 && at + name.size() < scheme.size() &&
           !std::isalnum(static_cast<unsigned char>(scheme[at + name.size()])) &&
           scheme[at + name.size()] != '_';
}

// The voice's declaration of itself: proclaim_voice's arguments, or those of the Czech voices'
// own macro, "(czech-proclaim-voice (dita (gender female)) ...)" for czech_dita, which declares
// the language and the coding itself and takes the gender from the voice's options. Empty when
// the file has none.
std::string_view declarationOf(const std::string& scheme, const std::string& id) {
    constexpr std::string_view kCzech = "czech-proclaim-voice";
    for (const std::string_view macro : {std::string_view("proclaim_voice"), kCzech}) {
        constexpr std::string_view kCzechPrefix = "czech_";
        const std::string name =
            macro == kCzech && id.starts_with(kCzechPrefix) ? id.substr(kCzechPrefix.size()) : id;
        for (std::size_t at = scheme.find(macro); at != std::string::npos;
             at = scheme.find(macro, at)) {
            at += macro.size();
            const std::size_t named = scheme.find_first_not_of(" \t\r\n'(", at);
            if (named != std::string::npos && namesVoice(scheme, named, name)) {
                const std::size_t end = scheme.find(macro, at);
                return std::string_view(scheme).substr(at, end - at);
            }
        }
    }
    return {};
}

// The value of "(key value)" inside the voice's declaration of itself, if it has one.
std::string declared(const std::string& scheme, const std::string& id, const std::string& key) {
    const std::string_view body = declarationOf(scheme, id);
    const std::string opening = "(" + key;
    std::size_t k = body.find(opening);
    while (k != std::string_view::npos && k + opening.size() < body.size() &&
           !std::isspace(static_cast<unsigned char>(body[k + opening.size()])))
        k = body.find(opening, k + 1);
    if (k == std::string_view::npos)
        return {};
    std::size_t v = k + opening.size();
    while (v < body.size() && std::isspace(static_cast<unsigned char>(body[v])))
        ++v;
    std::size_t e = v;
    while (e < body.size() && body[e] != ')' && !std::isspace(static_cast<unsigned char>(body[e])))
        ++e;
    std::string value(body.substr(v, e - v));
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value;
}

// "cmu_us_slt_arctic_hts": "SLT"; "kal_diphone": "Kal". A speaker named within a collection's
// prefix (organisation, language) is known by initials.
std::string speakerOf(std::string id, std::string_view& method) {
    method = {};
    for (const Method& m : kMethods)
        if (id.size() > m.suffix.size() && id.ends_with(m.suffix)) {
            id.erase(id.size() - m.suffix.size());
            method = m.label;
            break;
        }
    constexpr std::string_view kArctic = "_arctic"; // the CMU ARCTIC recordings' voices
    if (id.ends_with(kArctic))
        id.erase(id.size() - kArctic.size());
    const std::size_t parts = static_cast<std::size_t>(std::count(id.begin(), id.end(), '_')) + 1;
    std::string speaker = id.substr(id.rfind('_') + 1);
    if (speaker.empty())
        speaker = id;
    for (std::size_t i = 0; i < speaker.size(); ++i) {
        const auto c = static_cast<unsigned char>(speaker[i]);
        speaker[i] = static_cast<char>(parts >= 3 || i == 0 ? std::toupper(c) : c);
    }
    return speaker;
}

Voice describe(const std::string& id, const std::string& folder, const std::string& scheme) {
    Voice voice;
    voice.id = id;
    std::string language = declared(scheme, id, "language");
    if (language.empty())
        language = folder == "us" || folder == "british" ? "english" : folder;
    const std::string dialect = declared(scheme, id, "dialect");
    voice.gender = declared(scheme, id, "gender");
    const auto known = std::find_if(std::begin(kLanguages), std::end(kLanguages),
                                    [&](const Language& l) { return l.festival == language; });
    std::string languageName;
    if (known != std::end(kLanguages)) {
        languageName = known->name;
        voice.language = known->tag;
        voice.encoding = known->encoding;
    } else {
        languageName = language;
        if (!languageName.empty())
            languageName[0] =
                static_cast<char>(std::toupper(static_cast<unsigned char>(languageName[0])));
        voice.encoding = "UTF-8";
    }
    if (voice.language == "en") {
        if (dialect == "american" || folder == "us") {
            languageName += " America";
            voice.language = "en-us";
        } else if (dialect == "british" || folder == "british") {
            languageName += " Great Britain";
            voice.language = "en-gb";
        }
    }
    const std::string coding = declared(scheme, id, "coding");
    if (coding == "utf-8" || coding == "utf8")
        voice.encoding = "UTF-8";
    std::string_view method;
    const std::string speaker = speakerOf(id, method);
    voice.name = speaker + " (Festival" + (method.empty() ? "" : " " + std::string(method)) + ", " +
                 languageName + ")";
    for (const KnownRate& r : kRates)
        if (r.id == id)
            voice.sampleRate = r.rate;
    return voice;
}

} // namespace

std::vector<Voice> installed(const std::string& root) {
    std::vector<Voice> voices;
    std::error_code error;
    for (const fs::directory_entry& folder : fs::directory_iterator(root, error)) {
        std::error_code inner;
        if (!folder.is_directory(inner))
            continue;
        for (const fs::directory_entry& dir : fs::directory_iterator(folder.path(), inner)) {
            const std::string id = dir.path().filename().string();
            const fs::path file = dir.path() / "festvox" / (id + ".scm");
            std::error_code e;
            // Festival takes a voice's name as a Scheme symbol: only such names are voices.
            if (id.empty() || !fs::is_regular_file(file, e) ||
                !std::all_of(id.begin(), id.end(), [](unsigned char c) {
                    return std::isalnum(c) || c == '_' || c == '-';
                }))
                continue;
            voices.push_back(describe(id, folder.path().filename().string(), readHead(file)));
        }
    }
    std::sort(voices.begin(), voices.end(),
              [](const Voice& a, const Voice& b) { return a.id < b.id; });
    return voices;
}

} // namespace talvira::festivalvoices
