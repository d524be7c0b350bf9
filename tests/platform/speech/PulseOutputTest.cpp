/*
 * Plays generated tones through the Pulse output on a test server and compares what the output
 * claims with what was heard. The claims are its written and played byte counts; the evidence is a
 * recorder whose sample positions are marked before a step and measured after it. Further tests
 * stop, freeze or remove the server and check the errors, and each puts the server back in order
 * before it ends, because the fixture takes its server from a shared ensure().
 */
#include "AudioTestSignals.h"
#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "platform/speech/output/AudioOutput.h"
#include "platform/speech/output/Converter.h"
#include "platform/speech/output/PulseSinks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

using namespace talvira;
using namespace talvira::test;

namespace {

// 44100 bytes a second, so 882 bytes are 20 ms. The tests set one recorder sample against 2 bytes
// of this format.
constexpr PcmFormat kSpeechFormat{22050, 16, 1};

// A loud tone in the output's format, ms long.
std::vector<std::uint8_t> tone(const PcmFormat& format, int ms) {
    // The tone is made at 22050 Hz mono and converted. finish() adds what the converter still
    // holds, without which the tone could come out short.
    Converter converter(22050, 1, format);
    const auto input = sineFrames(22050, 1, 22050 * ms / 1000, 440.0, 0.5);
    std::vector<std::uint8_t> bytes;
    converter.process(input.data(), input.size(), bytes);
    converter.finish(bytes);
    return bytes;
}

std::int64_t bytesFor(const PcmFormat& format, int ms) {
    // Divides before multiplying by the frame size, so the result is whole frames: 50 ms of speech
    // format is 1102 frames, 2204 bytes, not 2205.
    return std::int64_t(format.rate) * ms / 1000 * format.bytesPerFrame();
}

class PulseOutputTest : public testing::Test {
protected:
    void SetUp() override {
        // The server has to be there before the recorder is made.
        server = &PulseServer::ensure();
        recorder = std::make_unique<MonitorRecorder>();
    }
    // Writes in small blocks, as the engine does, checking the clock after each.
    void writeChecked(AudioOutput& out, const std::vector<std::uint8_t>& bytes,
                      std::int64_t* lastPlayed) {
        // Blocks of 882 bytes, the last one maybe shorter. A failed ASSERT leaves only this
        // helper, and the calling test carries on.
        for (std::size_t at = 0; at < bytes.size(); at += 441 * 2) {
            const std::size_t n = std::min<std::size_t>(441 * 2, bytes.size() - at);
            ASSERT_EQ(out.write(bytes.data() + at, n), n);
            const std::int64_t played = out.playedBytes();
            // The played count may stand still between two blocks but not step back, and it may
            // not pass what was written.
            ASSERT_GE(played, *lastPlayed);
            ASSERT_LE(played, out.writtenBytes());
            *lastPlayed = played;
        }
    }

    // Not owned: it points at what ensure() returned.
    PulseServer* server = nullptr;
    std::unique_ptr<MonitorRecorder> recorder;
};

} // namespace

TEST_F(PulseOutputTest, PlaysEveryWidthAndChannelCountAndDrainsToTheLastByte) {
    for (const PcmFormat format :
         {kSpeechFormat, PcmFormat{8000, 8, 1}, PcmFormat{48000, 16, 2}, PcmFormat{11025, 8, 2}}) {
        SCOPED_TRACE(testing::Message()
                     << format.rate << "/" << format.bits << "/" << format.channels);
        auto out = openPulseOutput("", format);
        EXPECT_TRUE(out->abilities().pacedByPlayClock);
        EXPECT_FALSE(out->abilities().closesWhenStreamEnds);
        EXPECT_FALSE(out->abilities().writtenInPieces);
        EXPECT_EQ(out->format(), format);
        EXPECT_EQ(out->playedBytes(), 0);
        // One recorder serves all four formats, so each pass measures from its own mark.
        const std::int64_t start = recorder->sampleCount();
        const auto bytes = tone(format, 400);
        ASSERT_EQ(out->write(bytes.data(), bytes.size()), bytes.size());
        EXPECT_EQ(out->writtenBytes(), std::int64_t(bytes.size()));
        out->drain();
        EXPECT_EQ(out->playedBytes(), out->writtenBytes());
        // Waits for the recording to fall silent, so that the end of the tone is in it before its
        // length is measured.
        ASSERT_TRUE(recorder->waitForSilence(100));
        // All of it was heard, at its level, and nothing more.
        EXPECT_NEAR(recorder->soundDurationMs(start), 400, 40);
        const std::int64_t first = recorder->firstSoundAt(start);
        // Measures from 100 to 300 ms into the tone, clear of both edges. A sine at half of full
        // scale has an RMS of 0.5 * 32768 / 1.414, about 11585, whatever the width or channel
        // count played.
        EXPECT_NEAR(recorder->rms(first + 2205, first + 6615), 11585, 1200);
    }
}

TEST_F(PulseOutputTest, ClockIsMonotonicNeverAheadOfWrittenAndFollowsWhatIsHeard) {
    auto out = openPulseOutput("", kSpeechFormat);
    const std::int64_t start = recorder->sampleCount();
    std::int64_t played = 0;
    writeChecked(*out, tone(kSpeechFormat, 1000), &played);
    // A 20 ms buffer: what is written is barely ahead of what is heard.
    EXPECT_GT(played, bytesFor(kSpeechFormat, 900));
    // Read right after the last write and before drain, while the tone's end may still be queued,
    // so both figures describe the same moment.
    const std::int64_t heardAtEnd = recorder->sampleCount() - recorder->firstSoundAt(start);
    // Two bytes for each heard sample, with 60 ms (2646 bytes) allowed for the recording's own
    // delay.
    EXPECT_NEAR(double(played), double(heardAtEnd * 2), double(bytesFor(kSpeechFormat, 60)));
    out->drain();
    EXPECT_EQ(out->playedBytes(), bytesFor(kSpeechFormat, 1000));
}

TEST_F(PulseOutputTest, FlushDropsUnplayedAudioAndTheCountGoesOnFromWhatWasHeard) {
    // A long buffer, so that most of the tone is still unplayed when it is flushed.
    auto out = openPulseOutput("", kSpeechFormat, 1000);
    const std::int64_t start = recorder->sampleCount();
    const auto bytes = tone(kSpeechFormat, 800);
    ASSERT_EQ(out->write(bytes.data(), bytes.size()), bytes.size());
    ASSERT_TRUE(recorder->waitForSound());
    // Lets at least another 100 ms be recorded, so the flush falls well inside the tone.
    ASSERT_TRUE(recorder->waitForMoreMs(100));
    out->flush();
    // The written count drops back to what was heard: of 35280 bytes written, the flush must leave
    // between 2204 (50 ms) and 26460 (600 ms), and played equals written at once.
    const std::int64_t afterFlush = out->writtenBytes();
    EXPECT_EQ(out->playedBytes(), afterFlush);
    EXPECT_LT(afterFlush, bytesFor(kSpeechFormat, 600));
    EXPECT_GT(afterFlush, bytesFor(kSpeechFormat, 50));
    ASSERT_TRUE(recorder->waitForSilence(200));
    EXPECT_LT(recorder->soundDurationMs(start), 600);

    // Later audio continues the count and is heard in full.
    const std::int64_t second = recorder->sampleCount();
    const auto more = tone(kSpeechFormat, 300);
    ASSERT_EQ(out->write(more.data(), more.size()), more.size());
    // The new bytes are added to the reduced count, not to the 35280 first written.
    EXPECT_EQ(out->writtenBytes(), afterFlush + std::int64_t(more.size()));
    out->drain();
    EXPECT_EQ(out->playedBytes(), out->writtenBytes());
    ASSERT_TRUE(recorder->waitForSilence(100));
    EXPECT_NEAR(recorder->soundDurationMs(second), 300, 40);
}

TEST_F(PulseOutputTest, ClockHoldsThroughAnUnderrunAndNoAudioIsLostAfterIt) {
    // A long buffer, so that the second part is queued at once and the clock alone says how
    // much of it has been heard.
    auto out = openPulseOutput("", kSpeechFormat, 1000);
    const std::int64_t start = recorder->sampleCount();
    const auto first = tone(kSpeechFormat, 200);
    ASSERT_EQ(out->write(first.data(), first.size()), first.size());
    // Nothing more is written for a while: the stream runs dry.
    ASSERT_TRUE(recorder->waitForSound());
    ASSERT_TRUE(recorder->waitForSilence(400));
    // Marked in the silence, so firstSoundAt(gap) finds the start of the second part and not of
    // the first.
    const std::int64_t gap = recorder->sampleCount();
    const std::int64_t firstPart = std::int64_t(first.size());
    // All of the first part counts as played though drain was not called.
    EXPECT_EQ(out->playedBytes(), firstPart);

    const auto more = tone(kSpeechFormat, 400);
    ASSERT_EQ(out->write(more.data(), more.size()), more.size());
    // The clock restarts from where the stream stopped, not from where an interpolation that
    // ran on through the gap would put it.
    EXPECT_LE(out->playedBytes(), firstPart + bytesFor(kSpeechFormat, 30));
    ASSERT_TRUE(recorder->waitForSound());
    ASSERT_TRUE(recorder->waitForMoreMs(150));
    const std::int64_t played = out->playedBytes();
    const std::int64_t restart = recorder->firstSoundAt(gap);
    ASSERT_GT(restart, 0);
    // The clock was read just before this, so the two are a moment apart; the 40 ms tolerance
    // covers that.
    const std::int64_t heardOfSecond = recorder->sampleCount() - restart;
    EXPECT_NEAR(double(played - firstPart), double(heardOfSecond * 2),
                double(bytesFor(kSpeechFormat, 40)));
    out->drain();
    EXPECT_EQ(out->playedBytes(), firstPart + std::int64_t(more.size()));
    ASSERT_TRUE(recorder->waitForSilence(100));
    // 200 and 400 ms of tone. Lost audio after the gap would make it shorter.
    EXPECT_NEAR(recorder->soundDurationMs(start), 600, 50);
}

TEST_F(PulseOutputTest, CorkHoldsTheClockAndTheSound) {
    // A long buffer, so that most of the first half is still queued when it pauses.
    auto out = openPulseOutput("", kSpeechFormat, 1000);
    const auto bytes = tone(kSpeechFormat, 600);
    // 13230 bytes, 300 ms. It is an even number, so the cut does not split a 2-byte frame.
    const std::size_t half = bytes.size() / 2;
    ASSERT_EQ(out->write(bytes.data(), half), half);
    ASSERT_TRUE(recorder->waitForSound());
    ASSERT_TRUE(recorder->waitForMoreMs(50));
    out->setPaused(true);
    // Read after pausing and compared again after 300 ms of silence: a clock that ran on while
    // corked would have moved.
    const std::int64_t held = out->playedBytes();
    ASSERT_TRUE(recorder->waitForSilence(300));
    EXPECT_EQ(out->playedBytes(), held);
    EXPECT_LE(held, out->writtenBytes());

    // Shows that part of the first half was still queued at the pause, without which the resume
    // check would prove nothing.
    EXPECT_LT(held, std::int64_t(half));
    const std::int64_t resumed = recorder->sampleCount();
    out->setPaused(false);
    // The second half is not written until sound is back, so the sound waited for here can only
    // come from what stayed queued.
    ASSERT_TRUE(recorder->waitForSound());
    ASSERT_EQ(out->write(bytes.data() + half, bytes.size() - half), bytes.size() - half);
    out->drain();
    EXPECT_EQ(out->playedBytes(), std::int64_t(bytes.size()));
    ASSERT_TRUE(recorder->waitForSilence(100));
    // What was left in the buffer when paused plays after resuming; nothing is lost.
    EXPECT_NEAR(recorder->soundDurationMs(0), 600, 50);
    // The 300 ms second half lies wholly after the mark, so at least that much has to be heard
    // from there.
    EXPECT_GT(recorder->soundDurationMs(resumed), 250);
}

TEST_F(PulseOutputTest, InterruptWakesAWriteBlockedOnAFullBuffer) {
    auto out = openPulseOutput("", kSpeechFormat);
    // Paused before the first write, so no playing can make room in the buffer.
    out->setPaused(true);
    const auto bytes = tone(kSpeechFormat, 500);
    // Corked, the stream takes one buffer's worth and then the write has to wait.
    std::thread waker([&] {
        // Interrupts only once some bytes have been taken. An earlier interrupt could end the
        // write with none, and the check for a count above zero would fail.
        while (out->writtenBytes() == 0)
            std::this_thread::yield();
        out->interrupt();
    });
    const std::size_t written = out->write(bytes.data(), bytes.size());
    waker.join();
    // An interrupted write returns a short count and no error. The rest is later sent from
    // bytes.data() + written, and the final count shows that no byte was skipped or sent twice.
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, bytes.size());
    EXPECT_EQ(out->writtenBytes(), std::int64_t(written));
    // Draining a paused stream would wait for ever; interrupted, it returns.
    out->drain();
    // The interrupt stays in force until cleared, which is what let drain return. It is lifted
    // before the remaining bytes are written.
    out->clearInterrupt();
    out->setPaused(false);
    ASSERT_EQ(out->write(bytes.data() + written, bytes.size() - written), bytes.size() - written);
    out->drain();
    EXPECT_EQ(out->playedBytes(), std::int64_t(bytes.size()));
}

TEST_F(PulseOutputTest, ALostServerEndsWriteAndDrainWithAnError) {
    // A 500 ms buffer takes the whole 400 ms tone at once, so the server stops while audio is
    // still unplayed and drain has something to wait for.
    auto out = openPulseOutput("", kSpeechFormat, 500);
    const auto bytes = tone(kSpeechFormat, 400);
    ASSERT_EQ(out->write(bytes.data(), bytes.size()), bytes.size());
    server->stop();
    const auto lost = [](const SpeechError& e) {
        EXPECT_EQ(e.number(), SpeechError::kDevice);
        EXPECT_TRUE(e.description().startsWith("The audio device was lost: ")) << e.what();
    };
    try {
        out->drain();
        // Reached only when drain returns normally. It records the failure and lets the test go on
        // to restart the server.
        ADD_FAILURE() << "drain did not fail";
    } catch (const SpeechError& e) {
        lost(e);
    }
    try {
        // Does not require the first write to notice the loss: any of up to 100 may throw, and the
        // first to do so ends the loop.
        for (int i = 0; i < 100; ++i)
            out->write(bytes.data(), bytes.size());
        ADD_FAILURE() << "write did not fail";
    } catch (const SpeechError& e) {
        lost(e);
    }
    // Unlike write and drain, these two have to accept a lost server quietly.
    EXPECT_NO_THROW(out->flush());
    EXPECT_NO_THROW(out->setPaused(true));
    // The dead output is destroyed while the server is still down. The output opened after the
    // restart is a new one.
    out.reset();
    server->start();
    EXPECT_NO_THROW(openPulseOutput("", kSpeechFormat));
}

TEST_F(PulseOutputTest, ListsSinksWithTheDefaultFirst) {
    auto sinks = listPulseSinks();
    // Expects the server's own sink and nothing else, so a test that loads a sink must unload it.
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_EQ(sinks[0].name, PulseServer::kSinkName);
    EXPECT_EQ(sinks[0].description, PulseServer::kSinkDescription);

    // pactl prints the new module's index and a line break. The index is kept to unload the
    // module, with the break cut off.
    const std::string module =
        server->pactl({"load-module", "module-null-sink", "sink_name=talvira_other",
                       "sink_properties=device.description=Other-Sink"});
    server->pactl({"set-default-sink", "talvira_other"});
    sinks = listPulseSinks();
    ASSERT_EQ(sinks.size(), 2u);
    EXPECT_EQ(sinks[0].description, "Other-Sink");
    EXPECT_EQ(sinks[1].description, PulseServer::kSinkDescription);
    // A named sink is played on.
    EXPECT_NO_THROW(openPulseOutput("talvira_other", kSpeechFormat));
    // The default is put back before the other sink's module goes, so later tests find the same
    // single sink.
    server->pactl({"set-default-sink", PulseServer::kSinkName});
    EXPECT_EQ(listPulseSinks()[0].name, PulseServer::kSinkName);
    server->pactl({"unload-module", module.substr(0, module.find('\n'))});
}

// A plain TEST, without the fixture, so neither its server nor its recorder is set up here.
TEST(PulseOutput, NoServerMeansNoSinksAndNoDevice) {
    NoPulseServer none;
    EXPECT_TRUE(listPulseSinks().empty());
    try {
        openPulseOutput("", kSpeechFormat);
        ADD_FAILURE() << "no error";
    } catch (const SpeechError& e) {
        EXPECT_EQ(e.number(), SpeechError::kDevice);
        EXPECT_TRUE(e.description().startsWith("No audio output device is available: "))
            << e.what();
    }
}

TEST_F(PulseOutputTest, AServerThatDoesNotAnswerIsGivenUpOn) {
    // The recorder listens to the same server, so it is let go before the server stops answering.
    recorder.reset();
    server->freeze();
    // A server that does not answer gives an empty list, just as no server does, while opening an
    // output throws.
    EXPECT_TRUE(listPulseSinks().empty());
    try {
        openPulseOutput("", kSpeechFormat);
        ADD_FAILURE() << "no error";
    } catch (const SpeechError& e) {
        EXPECT_TRUE(e.description().startsWith("No audio output device is available: "))
            << e.what();
    }
    // Thawed before the list is read again, which shows that giving up once does not spoil later
    // calls.
    server->thaw();
    EXPECT_EQ(listPulseSinks().size(), 1u);
}

TEST_F(PulseOutputTest, AServerThatStopsAnsweringMidStreamIsGivenUpOnByWriteAndFlush) {
    const auto bytes = tone(kSpeechFormat, 2000);
    for (const bool flushFirst : {true, false}) {
        SCOPED_TRACE(flushFirst ? "flush" : "write");
        auto out = openPulseOutput("", kSpeechFormat);
        // 20 ms are accepted first, so the stream is running when the server freezes.
        ASSERT_EQ(out->write(bytes.data(), 882), 882u);
        recorder.reset();
        server->freeze();
        // In the flush pass the error may come from flush or from the write after it. Both end in
        // the same handler and must carry the same text.
        try {
            if (flushFirst)
                out->flush();
            // The buffer fills within milliseconds; then nothing is taken any more.
            out->write(bytes.data(), bytes.size());
            ADD_FAILURE() << "no error";
        } catch (const SpeechError& e) {
            EXPECT_EQ(
                e.description(),
                QStringLiteral("The audio device was lost: the sound server does not answer"));
        }
        // Destroyed while the server is still frozen, so closing must not wait for an answer
        // either. Only then is the server thawed and a new recorder made, ready for the second
        // pass.
        out.reset();
        server->thaw();
        recorder = std::make_unique<MonitorRecorder>();
    }
    // A new output has to work after both passes.
    auto out = openPulseOutput("", kSpeechFormat);
    EXPECT_EQ(out->write(bytes.data(), 882), 882u);
    out->flush();
}

TEST_F(PulseOutputTest, AMissingSinkMeansNoDevice) {
    try {
        openPulseOutput("talvira_no_such_sink", kSpeechFormat);
        ADD_FAILURE() << "no error";
    } catch (const SpeechError& e) {
        EXPECT_TRUE(e.description().startsWith("No audio output device is available: "))
            << e.what();
    }
}

TEST_F(PulseOutputTest, TheStreamSaysWhatItIsToTheServer) {
    auto out = openPulseOutput("", kSpeechFormat);
    // The server's own view, as a mixer or a policy module sees it.
    const auto properties = [&](const char* kind) {
        const QJsonArray all =
            QJsonDocument::fromJson(
                QByteArray::fromStdString(server->pactl({"--format=json", "list", kind})))
                .array();
        for (const QJsonValue& entry : all) {
            const QJsonObject props = entry[QLatin1String("properties")].toObject();
            if (props[QLatin1String("application.name")].toString() == QLatin1String("Talvira"))
                return props;
        }
        return QJsonObject();
    };
    // The output stays open through the loop, since the server lists a client or a stream only
    // while it exists.
    for (const char* kind : {"clients", "sink-inputs"}) {
        SCOPED_TRACE(kind);
        const QJsonObject props = properties(kind);
        EXPECT_EQ(props[QLatin1String("application.id")].toString(), TALVIRA_APP_ID);
        EXPECT_EQ(props[QLatin1String("application.icon_name")].toString(), TALVIRA_APP_ID);
        EXPECT_EQ(props[QLatin1String("application.version")].toString(), TALVIRA_VERSION);
    }
    // The role belongs to the stream and not to the connection, so only the sink input is asked
    // for it.
    EXPECT_EQ(properties("sink-inputs")[QLatin1String("media.role")].toString(), "a11y");
}
