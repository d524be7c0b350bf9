// SSML <audio> on both engines, into files: a local sound plays in its place at the stream's
// format; a missing, unreadable or remote one speaks the element's text and says why once.

#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "SpVoiceTestSupport.h"
#include "TempDir.h"
#include "WavFiles.h"

#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace talvira {
namespace {

using test::VoiceEvent;
using test::VoiceEvents;
using T = VoiceEvent::Type;

constexpr int kRate = 22050; // format 22: 22 kHz 16-bit mono
constexpr double kToneRms = 0.5 / std::sqrt(2.0) * 32767;

// The RMS of the loudest stretch of ms milliseconds, in steps of a tenth of it.
double loudestStretch(const std::vector<std::int16_t>& samples, int ms) {
    const std::size_t n = static_cast<std::size_t>(kRate) * ms / 1000;
    double best = 0;
    for (std::size_t at = 0; at + n <= samples.size(); at += n / 10) {
        double sum = 0;
        for (std::size_t i = at; i < at + n; ++i)
            sum += double(samples[i]) * samples[i];
        best = std::max(best, std::sqrt(sum / double(n)));
    }
    return best;
}

class AudioElement : public ::testing::Test {
protected:
    void SetUp() override {
        // Another rate and two channels: the sound is converted to the stream's format.
        test::writeSineWav(dir.filePath(QStringLiteral("tone.wav")), 16000, 2, 16, 1000);
        QFile bad(dir.filePath(QStringLiteral("bad.wav")));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("this is no sound at all\n");
        bad.close();
        QObject::connect(&voice, &SpVoice::noticed, &voice,
                         [this](const QString& why) { notices << why; });
        voice.setDocumentFolder(dir.path());
    }
    SpObjectTokenPtr voiceById(const QString& id) {
        for (const SpObjectTokenPtr& t : voice.GetVoices())
            if (t->Id() == id || t->Id().endsWith(u'/' + id))
                return t;
        ADD_FAILURE() << "no voice " << id.toStdString();
        return nullptr;
    }
    std::vector<std::int16_t> speak(const QString& text) {
        events.events.clear();
        notices.clear();
        const QString path =
            test::speakToFile(voice, events, dir.filePath(QStringLiteral("out.wav")), text,
                              SpVoice::kAsync | SpVoice::kIsXML, 22);
        return test::readWavSamples(path);
    }

    test::TempDir dir;
    SpVoice voice;
    VoiceEvents events{voice};
    QStringList notices;
};

TEST_F(AudioElement, ALocalSoundPlaysInItsPlaceAndAnyOtherSpeaksItsText) {
    const QString toneUrl =
        QUrl::fromLocalFile(dir.filePath(QStringLiteral("tone.wav"))).toString();
    const struct {
        QString src;
        bool plays;
        const char* why; // in the one log line when it does not play
    } cases[] = {
        {QStringLiteral("tone.wav"), true, ""},
        {toneUrl, true, ""},
        {QStringLiteral("missing.wav"), false, "missing.wav does not exist"},
        {QStringLiteral("bad.wav"), false, "bad.wav"},
        {QStringLiteral("https://example.org/tone.wav"), false,
         "https: addresses are never fetched"},
    };
    for (const char* engine : {"en", "cmu_us_slt"}) {
        voice.setVoice(voiceById(QString::fromLatin1(engine)));
        const QString plainText = QStringLiteral("<speak>Before after.</speak>");
        const std::size_t plain = speak(plainText).size();
        const std::size_t fallback =
            speak(QStringLiteral("<speak>Before ha ha after.</speak>")).size();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(engine) + " " + c.src.toStdString());
            const QString text = QStringLiteral("<speak>Before <audio src=\"%1\">ha ha</audio> "
                                                "after.</speak>")
                                     .arg(c.src);
            const std::vector<std::int16_t> samples = speak(text);
            EXPECT_TRUE(events.failures.isEmpty()) << events.failures.join(u'\n').toStdString();
            // Played or not, the element raises its source once.
            const auto privates = events.of(T::Private);
            ASSERT_EQ(privates.size(), 1u);
            EXPECT_EQ(privates[0].text, c.src);
            if (c.plays) {
                EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
                EXPECT_EQ(events.words(text), (QStringList{"Before", "after"}));
                // One second more than the words alone (and the pause that ends a phrase on
                // either side), at the tone's level, between them.
                EXPECT_GT(double(samples.size()) - double(plain), 0.95 * kRate);
                EXPECT_LT(double(samples.size()) - double(plain), 1.7 * kRate);
                EXPECT_NEAR(loudestStretch(samples, 800), kToneRms, 0.05 * kToneRms);
                const auto words = events.of(T::Word);
                ASSERT_EQ(words.size(), 2u);
                EXPECT_LT(words[0].streamPos, privates[0].streamPos);
                EXPECT_GE(words[1].streamPos - privates[0].streamPos, 2 * kRate * 9 / 10);
            } else {
                ASSERT_EQ(notices.size(), 1);
                EXPECT_TRUE(notices[0].startsWith(QStringLiteral("<audio src=\"") + c.src))
                    << notices[0].toStdString();
                EXPECT_TRUE(notices[0].contains(QString::fromUtf8(c.why)))
                    << notices[0].toStdString();
                EXPECT_EQ(events.words(text), (QStringList{"Before", "ha", "ha", "after"}));
                // A file that is there but no sound is found out by the worker only: its text
                // is then spoken apart, a phrase of its own.
                EXPECT_GT(double(samples.size()), 0.95 * double(fallback));
                EXPECT_LT(double(samples.size()),
                          double(fallback) + (c.src == u"bad.wav" ? kRate : kRate / 20));
                EXPECT_LT(loudestStretch(samples, 800), 0.5 * kToneRms);
                const auto words = events.of(T::Word);
                ASSERT_EQ(words.size(), 4u);
                EXPECT_LE(words[0].streamPos, privates[0].streamPos);
                EXPECT_LE(privates[0].streamPos, words[1].streamPos);
            }
        }
    }
}

TEST_F(AudioElement, ALocalSoundIsHeardOnTheDeviceBetweenTheWords) {
    test::PulseServer::ensure();
    test::MonitorRecorder monitor;
    const QString text =
        QStringLiteral("<speak>Before <audio src=\"tone.wav\">ha ha</audio> after.</speak>");
    const std::int64_t from = monitor.sampleCount();
    const int stream = voice.Speak(text, SpVoice::kAsync | SpVoice::kIsXML);
    ASSERT_TRUE(events.waitForEnd(stream));
    ASSERT_TRUE(monitor.waitForMoreMs(200));
    EXPECT_EQ(events.words(text), (QStringList{"Before", "after"}));
    EXPECT_EQ(events.count(T::Private), 1);
    const std::vector<std::int16_t> heard = monitor.samples(from);
    EXPECT_NEAR(loudestStretch(heard, 800), kToneRms, 0.05 * kToneRms);
    EXPECT_TRUE(notices.isEmpty());
}

} // namespace
} // namespace talvira
