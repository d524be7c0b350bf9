/*
 * Checks how the installed voices are ordered, described and turned into token attributes, and how
 * the user's language is read from the environment. The ordering cases run on a fixed list of ten
 * voices, so their results don't depend on the machine. The check of unique descriptions instead
 * asks a started worker for its voices, and the locale test changes the process's own environment
 * and puts it back at the end.
 */
#include "platform/speech/voice/VoiceList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace talvira;

namespace {

std::vector<VoiceInfo> sampleVoices() {
    // Both engines' lists as the workers give them, the first engine's first; Flite's voices
    // share a language with espeak-ng's and sort before it.
    return {{"trk/uz", "Uzbek", "uz", "espeak-ng"},
            {"gmw/en-US", "English (America)", "en-us", "espeak-ng"},
            {"gmw/en", "English (Great Britain)", "en-gb", "espeak-ng"},
            {"art/qdb", "Lang_Belta", "qdb", "espeak-ng"},
            {"zle/ru", "Russian", "ru", "espeak-ng"},
            {"zle/ru-LV", "Russian (Latvia)", "ru-lv", "espeak-ng"},
            {"roa/pt-BR", "Portuguese (Brazil)", "pt-br", "espeak-ng"},
            {"roa/pt", "Portuguese (Portugal)", "pt", "espeak-ng"},
            {"cmu_us_awb", "AWB (Flite, English America)", "en-us", "Flite"},
            {"cmu_us_slt", "SLT (Flite, English America)", "en-us", "Flite"}};
}

std::vector<std::string> ids(const std::vector<VoiceInfo>& v) {
    std::vector<std::string> out;
    for (const auto& i : v)
        out.push_back(i.id);
    return out;
}

} // namespace

TEST(VoiceList, PutsTheLocalesVoiceFirstThenTheRestByDescription) {
    // An exact language match wins over list position: pt-pt takes roa/pt although roa/pt-BR is
    // listed earlier. Among equals the earlier entry wins, so en-us gives gmw/en-US and not
    // cmu_us_awb, whose description sorts first. en-au has no voice of its own region and falls
    // back on that same en-us voice.
    const struct {
        const char* language;
        const char* first;
    } cases[] = {
        {"uz-uz", "trk/uz"}, {"en-us", "gmw/en-US"}, {"en-gb", "gmw/en"}, {"en-au", "gmw/en-US"},
        {"ru-ru", "zle/ru"}, {"ru-lv", "zle/ru-LV"}, {"pt-pt", "roa/pt"}, {"pt-br", "roa/pt-BR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const auto ordered = orderVoices(sampleVoices(), c.language);
        // A voice lost or doubled while reordering shows up here, and stopping at a mismatch keeps
        // front() off an empty list.
        ASSERT_EQ(ordered.size(), sampleVoices().size());
        EXPECT_EQ(ordered.front().id, c.first);
        // Starts at 2 because the first voice was pulled out of its alphabetical place: for ru-lv,
        // "Russian (Latvia)" stands before "AWB". Only the pairs from index 1 on must be in order.
        for (std::size_t i = 2; i < ordered.size(); ++i)
            EXPECT_LE(voiceDescription(ordered[i - 1])
                          .compare(voiceDescription(ordered[i]), Qt::CaseInsensitive),
                      0);
    }
    // No voice for the language: only the alphabetical order.
    EXPECT_EQ(ids(orderVoices(sampleVoices(), "xx-yy")),
              (std::vector<std::string>{"cmu_us_awb", "gmw/en-US", "gmw/en", "art/qdb",
                                        "roa/pt-BR", "roa/pt", "zle/ru", "zle/ru-LV",
                                        "cmu_us_slt", "trk/uz"}));
    // A language only another engine speaks still puts that engine's voice first.
    auto onlyFlite = sampleVoices();
    // Takes out four of the ten voices, both espeak-ng and Flite ones, so the en-us voice added
    // next is the only English left to answer en-gb.
    std::erase_if(onlyFlite, [](const VoiceInfo& v) { return v.language.starts_with("en"); });
    onlyFlite.push_back({"cmu_us_slt", "SLT (Flite, English America)", "en-us", "Flite"});
    EXPECT_EQ(orderVoices(onlyFlite, "en-gb").front().id, "cmu_us_slt");
}

TEST(VoiceList, ReadsTheLanguageFromTheLocaleVariablesInTheirOrder) {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved[3];
    // The values are copied because setenv may invalidate what getenv returned. An empty optional
    // records that the variable was unset, which differs from set but empty.
    for (int i = 0; i < 3; ++i)
        if (const char* v = std::getenv(names[i]))
            saved[i] = v;
    // An empty value passes the search on to the next variable, but "C" in LC_ALL ends it: the
    // result is en-us even though LANG names Uzbek. The codeset and the @ modifier are dropped, so
    // uz_UZ.UTF-8@cyrillic becomes uz-uz.
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"", "", "uz_UZ.UTF-8", "uz-uz"},
        {"", "", "uz_UZ.UTF-8@cyrillic", "uz-uz"},
        {"", "de_DE.UTF-8", "uz_UZ.UTF-8", "de-de"},
        {"ru_RU.UTF-8", "de_DE", "uz_UZ", "ru-ru"},
        {"C", "", "uz_UZ.UTF-8", "en-us"},
        {"", "", "POSIX", "en-us"},
        {"", "", "", "en-us"},
        {"", "", "C.UTF-8", "en-us"},
    };
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.all, 1);
        ::setenv("LC_MESSAGES", c.messages, 1);
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(localeLanguage(), c.expected) << c.all << "/" << c.messages << "/" << c.lang;
    }
    // Reached even after a failed case, since EXPECT_EQ doesn't leave the function; later tests in
    // this process get the original locale back.
    for (int i = 0; i < 3; ++i)
        saved[i] ? (void)::setenv(names[i], saved[i]->c_str(), 1) : (void)::unsetenv(names[i]);
}

TEST(VoiceList, DescriptionsAreReadableAndUniqueForEveryInstalledVoice) {
    EXPECT_EQ(voiceDescription({"art/qdb", "Lang_Belta", "qdb", "espeak-ng"}),
              QStringLiteral("Lang Belta"));
    EXPECT_EQ(voiceDescription({"gmw/en", "English (Great Britain)", "en-gb", "espeak-ng"}),
              QStringLiteral("English (Great Britain)"));
    // With no name to show, the id stands in as the description.
    EXPECT_EQ(voiceDescription({"x/none", "", "xx", "espeak-ng"}), QStringLiteral("x/none"));

    auto worker = WorkerClient::start();
    std::vector<QString> seen;
    for (const VoiceInfo& v : worker->voices()) {
        const QString d = voiceDescription(v);
        EXPECT_FALSE(d.contains(QLatin1Char('_'))) << v.id;
        // Counted before d is added, so a repeated description fails at its second voice.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), d), 0) << d.toStdString();
        seen.push_back(d);
    }
    // Exactly one also means the worker must list this Flite voice, so an empty list can't pass.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), QStringLiteral("SLT (Flite, English America)")),
              1);
}

TEST(VoiceList, AttributesHoldWhatTheVoiceSaysAndNothingForWhatItDoesNot) {
    const SpObjectToken aged(SpObjectToken::Kind::Voice, "x/aged", "Aged",
                             voiceAttributes({"x/aged", "Aged", "fr", "espeak-ng", 22050,
                                              "female", 42}));
    EXPECT_EQ(aged.GetAttribute("Language"), QStringLiteral("fr"));
    EXPECT_EQ(aged.GetAttribute("Gender"), QStringLiteral("Female"));
    EXPECT_EQ(aged.GetAttribute("Age"), QStringLiteral("42"));
    EXPECT_EQ(aged.GetAttribute("Vendor"), QStringLiteral("espeak-ng"));
    // An empty language or gender and an age of 0 stand for unknown; the age must not come out as
    // "0".
    const SpObjectToken silent(SpObjectToken::Kind::Voice, "x/silent", "Silent",
                               voiceAttributes({"x/silent", "Silent", "", "Flite", 16000, "", 0}));
    for (const char* name : {"Language", "Gender", "Age"})
        EXPECT_EQ(silent.GetAttribute(QString::fromLatin1(name)), QString()) << name;
}
