/*
 * Records what an SpVoice emits and gives tests ways to wait on it, query it and check it. The
 * recorder's constructor connects to the voice's signals and appends each one to a shared list,
 * which the queries and the order check then scan from the front. Signals reach that list while
 * the event loop runs, so a test speaks first, then waits for the stream's End, and only then
 * reads the results. The helpers at the end build on this to speak into a file and to check
 * recovery after a worker process is killed.
 */
#pragma once

#include "platform/speech/output/SpeechStreams.h"
#include "platform/speech/voice/SpVoice.h"

#include "WorkerProcesses.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <vector>

namespace talvira::test {

// Everything one SpVoice raised, in order, with the time it reached the window thread.
// Window thread only.
struct VoiceEvent {
    enum class Type {
        Start,
        End,
        Word,
        Sentence,
        Phoneme,
        Viseme,
        Voice,
        Bookmark,
        Level,
        Private
    };
    Type type;
    int stream = 0;
    qint64 streamPos = 0;
    // Meaning depends on type: Word and Sentence hold position and length; Phoneme holds duration,
    // next, feature, current; Viseme holds duration, type, feature, id; Bookmark holds its id in
    // a, and Level its level in a. The rest stay 0.
    int a = 0, b = 0, c = 0, d = 0;
    QString text;
    // Stamped when the event is recorded; an event fresh from ev() still has the clock's epoch
    // here.
    std::chrono::steady_clock::time_point at;
};

class VoiceEvents {
public:
    static VoiceEvent ev(VoiceEvent::Type type, int stream, qint64 pos, int a = 0, int b = 0,
                         int c = 0, int d = 0, QString text = {}) {
        VoiceEvent e{type, stream, pos, a, b, c, d, std::move(text), {}};
        return e;
    }

    // The lambdas capture this, while the connections last as long as the voice. The recorder must
    // therefore stay alive and at the same address for as long as the voice can emit.
    explicit VoiceEvents(SpVoice& voice) {
        using T = VoiceEvent::Type;
        auto add = [this](VoiceEvent e) {
            e.at = std::chrono::steady_clock::now();
            events.push_back(std::move(e));
        };
        QObject::connect(&voice, &SpVoice::streamStarted, &voice,
                         [add](int n, qint64 p) { add(ev(T::Start, n, p)); });
        QObject::connect(&voice, &SpVoice::streamEnded, &voice,
                         [add](int n, qint64 p) { add(ev(T::End, n, p)); });
        QObject::connect(
            &voice, &SpVoice::wordReached, &voice,
            [add](int n, qint64 p, int pos, int len) { add(ev(T::Word, n, p, pos, len)); });
        QObject::connect(
            &voice, &SpVoice::sentenceReached, &voice,
            [add](int n, qint64 p, int pos, int len) { add(ev(T::Sentence, n, p, pos, len)); });
        QObject::connect(&voice, &SpVoice::phonemeReached, &voice,
                         [add](int n, qint64 p, int dur, short next, int feat, short cur) {
                             add(ev(T::Phoneme, n, p, dur, next, feat, cur));
                         });
        QObject::connect(&voice, &SpVoice::visemeReached, &voice,
                         [add](int n, qint64 p, int dur, int type, int feat, int id) {
                             add(ev(T::Viseme, n, p, dur, type, feat, id));
                         });
        QObject::connect(
            &voice, &SpVoice::voiceChanged, &voice, [add](int n, qint64 p, SpObjectTokenPtr token) {
                // A null token is recorded as an empty text, so the event itself is still counted.
                add(ev(T::Voice, n, p, 0, 0, 0, 0, token ? token->GetDescription() : QString()));
            });
        QObject::connect(&voice, &SpVoice::bookmarkReached, &voice,
                         [add](int n, qint64 p, QString name, int id) {
                             add(ev(T::Bookmark, n, p, id, 0, 0, 0, name));
                         });
        QObject::connect(&voice, &SpVoice::audioLevelMeasured, &voice,
                         [add](int n, qint64 p, int level) { add(ev(T::Level, n, p, level)); });
        QObject::connect(&voice, &SpVoice::enginePrivateRaised, &voice,
                         [add](int n, int p, QVariant v) {
                             add(ev(T::Private, n, p, 0, 0, 0, 0, v.toString()));
                         });
        // Failures go to their own list, without stream number or time, so their place among the
        // events can't be read back.
        QObject::connect(&voice, &SpVoice::failed, &voice,
                         [this](QString description) { failures.push_back(description); });
    }

    // A negative stream counts the type across all streams.
    int count(VoiceEvent::Type type, int stream = -1) const {
        int n = 0;
        for (const auto& e : events)
            n += e.type == type && (stream < 0 || e.stream == stream);
        return n;
    }
    std::vector<VoiceEvent> of(VoiceEvent::Type type) const {
        std::vector<VoiceEvent> out;
        for (const auto& e : events)
            if (e.type == type)
                out.push_back(e);
        return out;
    }
    bool ended(int stream) const {
        for (const auto& e : events)
            if (e.type == VoiceEvent::Type::End && e.stream == stream)
                return true;
        return false;
    }
    // qWaitFor runs the event loop between checks, which lets queued signals arrive. It returns at
    // once if the End is already recorded, and false on timeout.
    bool waitForEnd(int stream, int timeoutMs = 20000) {
        return QTest::qWaitFor([&] { return ended(stream); }, timeoutMs);
    }
    // The texts that the Word events select in text.
    QStringList words(const QString& text) const {
        // Positions index into text, so it must be the very string that was spoken: for "one two",
        // a Word with a = 4 and b = 3 gives "two". Words of every recorded stream are included.
        QStringList out;
        for (const auto& e : events)
            if (e.type == VoiceEvent::Type::Word)
                out << text.mid(e.a, e.b);
        return out;
    }

    std::vector<VoiceEvent> events;
    QStringList failures;
};

// The Word texts and Bookmark names of the events, in the order they came.
inline QStringList wordsAndMarks(const VoiceEvents& events, const QString& text) {
    // The "#" keeps a bookmark named like a word distinct from that word.
    QStringList out;
    for (const auto& e : events.events) {
        if (e.type == VoiceEvent::Type::Word)
            out << text.mid(e.a, e.b);
        else if (e.type == VoiceEvent::Type::Bookmark)
            out << QStringLiteral("#") + e.text;
    }
    return out;
}

// Every event of every stream comes in stream-position order.
inline void expectStreamPositionOrder(const VoiceEvents& events) {
    std::map<int, qint64> last;
    for (const auto& e : events.events) {
        // A stream's first event inserts its own position and so compares equal to itself. Equal
        // positions pass; for 0, 100, 50, 60 only the 50 is reported, because the last position is
        // updated even after a failure.
        auto [it, first] = last.try_emplace(e.stream, e.streamPos);
        EXPECT_GE(e.streamPos, it->second) << "event " << int(e.type) << " of stream " << e.stream;
        it->second = e.streamPos;
    }
}

// The first voice whose espeak-ng identifier ends with "/" + language, or null.
inline SpObjectTokenPtr voiceFor(const SpVoice& voice, const QString& language) {
    // The slash makes the match cover a whole last segment: "en" finds "gmw/en" but not
    // "gmw/en-us". An identifier without a slash must equal language.
    for (const auto& token : voice.GetVoices())
        if (token->Id().endsWith(u'/' + language) || token->Id() == language)
            return token;
    return nullptr;
}

// Speaks text with voice into a new file of fileType at path in format type, waits for the
// stream's end, and takes the file away from the voice again; returns path.
inline QString speakToFile(SpVoice& voice, VoiceEvents& events, const QString& path,
                           const QString& text, int flags, int type,
                           SoundFileType fileType = SoundFileType::Wave) {
    auto file = std::make_shared<SpFileStream>();
    file->Format()->setType(type);
    file->setFileType(fileType);
    file->Open(path, 3, false);
    voice.setAllowAudioOutputFormatChangesOnNextSet(false);
    voice.setAudioOutputStream(file);
    const int stream = voice.Speak(text, flags);
    EXPECT_TRUE(voice.WaitUntilDone(-1));
    // The wait above doesn't show that the End event has been recorded, so the event loop is run
    // until it is.
    EXPECT_TRUE(events.waitForEnd(stream));
    // Detached before closing, so the voice doesn't keep a closed file as its output. The checks
    // above are EXPECTs, so this cleanup runs even when they fail.
    voice.setAudioOutputStream(nullptr);
    file->Close();
    return path;
}

// Aborts the one running worker of `program` while `stream` speaks: the stream must end with one
// failure that names the signal, and the next Speak must be heard from a new worker.
inline void expectAnAbortedWorkerIsReplaced(SpVoice& voice, VoiceEvents& events,
                                            const char* program, int stream) {
    const auto workers = runningWorkers(program);
    // With exactly one worker, the pid to abort is unambiguous. A failed ASSERT leaves only this
    // helper, not the calling test.
    ASSERT_EQ(workers.size(), 1u);
    const int pid = *workers.begin();
    ASSERT_EQ(::kill(pid, SIGABRT), 0);
    EXPECT_TRUE(events.waitForEnd(stream, 10000));
    // The failure may be recorded after the End, and front() below needs a non-empty list. The
    // caller must pass a recorder without earlier failures, since the first one is examined and
    // the total must be 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.failures.isEmpty(); }, 5000));
    EXPECT_NE(events.failures.front().indexOf(QStringLiteral("signal 6")), -1)
        << events.failures.front().toStdString();

    const int again = voice.Speak(QStringLiteral("Still speaking."), SpVoice::kAsync);
    EXPECT_TRUE(events.waitForEnd(again));
    // "Still speaking." has two words, so both must have been raised for the new stream.
    EXPECT_EQ(events.count(VoiceEvent::Type::Word, again), 2);
    EXPECT_EQ(events.failures.size(), 1);
    const auto now = runningWorkers(program);
    EXPECT_EQ(now.size(), 1u);
    // Together with the size of 1, the old pid's absence shows that a different process now serves
    // the voice.
    EXPECT_EQ(now.count(pid), 0u);
}

} // namespace talvira::test
