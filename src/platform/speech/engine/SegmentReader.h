#pragma once

#include "platform/speech/base/AudioFormat.h"
#include "platform/speech/base/SpObjectToken.h"
#include "platform/speech/engine/EngineEvent.h"
#include "platform/speech/engine/SpokenText.h"
#include "platform/speech/engine/VoicePlan.h"
#include "platform/speech/output/Converter.h"
#include "platform/speech/text/WrittenWords.h"
#include "platform/speech/workers/WorkerClient.h"

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvira {

class EventClock;

// Converted audio of the stream not yet written to the output: bytes from `at` on.
struct PendingAudio {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;

    std::size_t unwritten() const { return bytes.size() - at; }
    void clear() {
        bytes.clear();
        at = 0;
    }
    // Drops what was written, so that new audio is appended to what is left.
    void compact();
};

// The reader of one stream's segments, one worker request each (the whole text, the text from
// a sentence or word on, a run of another voice, a save's piece, or a sound file): the audio
// it sends goes through the segment's converter into the pending audio, with an AudioLevel for
// every 50 ms block of it, and its events go to the event clock at their place in the output
// and in the text. Across segments it keeps where the text's words, marks, <audio> notices and
// voice switches have got to, so each is raised once and in text order.
// Thread rule: engine thread only (one owner, the SynthesisRun).
class SegmentReader {
public:
    // Where the stream's events go and its audio is kept: outBase is the output's bytes before
    // the stream, volume 0..100.
    struct Stream {
        EventClock& clock;
        int streamNum = 0;
        std::int64_t outBase = 0;
        PcmFormat format;
        PendingAudio& pending;
        const std::vector<SpObjectTokenPtr>& voices; // what a <voice name> finds
        SpObjectTokenPtr ownVoice;                   // the stream's own, heard first
        int volume = 100;
    };
    explicit SegmentReader(Stream stream);
    ~SegmentReader();

    // The stream's text and its plan, kept by the caller while this reads it; a stream without
    // one is a sound file.
    void readText(const SpokenText& text, const VoicePlan& plan);
    bool hasText() const { return m_hasText; }

    // A new segment; the one before is done with. The events before its first audio stand at
    // baseBytes, the stream bytes before it.
    struct Start {
        std::uint32_t requestId = 0;
        bool decoding = false; // a sound file
        int startIndex = 0;    // code point index in the prepared text where it starts
        int prefix = 0;        // code points of re-opened elements in front of it
        std::string voiceId;   // the voice of its run
        int endIndex = std::numeric_limits<int>::max(); // where the next piece or run starts
        std::int64_t baseBytes = 0;
    };
    void start(const Start& start);
    // An empty text: a segment that is done before it began.
    void startDone();
    // Its audio comes at inRate, mono (else the converter is made at the first audio).
    void convertFrom(int inRate);
    // Its text has prefix code points of re-opened elements in front of it.
    void setPrefix(int prefix);
    // It is the sound of an <audio> element: src is raised as EnginePrivate with its audio.
    void playSound(const QString& src);
    // At most ms of the engine's silence before its first sound is dropped: samples no louder
    // than level.
    void dropLeadingSilence(int ms, int level);
    void setVolume(int volume);

    // What the worker sent for the segment.
    void onAudio(WorkerMessage::Audio& message);
    void onEvent(const SynthEvent& event);
    void onDone();
    // A piece's last phoneme is raised with the next piece's first as the one after it.
    void endHeldPhoneme(std::int64_t endSample, const std::string& next);

    bool isDone() const;
    bool decoding() const;
    bool soundRun() const;
    std::uint32_t requestId() const;
    int startIndex() const;
    int endIndex() const;
    std::int64_t baseBytes() const;
    std::int64_t framesIn() const; // the engine's frames the segment has had
    bool holdsPhoneme() const;     // a phoneme waits for the next one, which tells its length
    // The code point index of the prepared text an engine position stands for.
    int textIndex(std::int32_t position) const;
    // The output byte of the waiting phoneme's start, if one waits.
    std::optional<std::int64_t> heldPhonemeByte() const;
    // The output byte from which events can still come: the level of the block under way,
    // or a waiting phoneme; int64's largest once the segment is done.
    std::int64_t unsureFromByte() const;

    // Speech restarts at a code point index: the words, marks and sounds after it are raised
    // again as they come, and the voice in force there is heard (its VoiceChange at streamPos
    // when it is the stream's own again).
    void restartAt(int index, std::int64_t streamPos);

    // Raises an event of the stream at a stream byte.
    void schedule(std::int64_t streamPos, EngineEvent::Payload payload, int textIndex = -1);
    EngineEvent event(std::int64_t streamPos, EngineEvent::Payload payload) const;

private:
    struct Segment;

    void flushLevel();
    void emitPhoneme(const SynthEvent& phoneme, std::int64_t endSample, const std::string& next);
    std::int64_t positionOf(std::int64_t sample) const; // stream byte of a segment frame
    SpObjectTokenPtr voiceNamed(const std::string& name) const;
    // SegmentReaderText.cpp: where the text's words, marks, sounds and voices have got to.
    void raiseMarksBefore(int index, std::int64_t streamPos);
    void raiseSoundsBefore(int index, std::int64_t streamPos);
    void passTo(int index, std::int64_t streamPos);
    void raiseWordsTo(int utf16Pos, std::int64_t streamPos, int textIndex);
    // wholly: only those that also end by utf16End (the words of the sentences before one).
    void raiseWordsBefore(int utf16End, std::int64_t streamPos, int textIndex, bool wholly = false);
    void voiceInForceAt(int index, std::int64_t streamPos);

    Stream m_stream;
    std::unique_ptr<Segment> m_segment;
    // A sound file's stream reads as an empty text: whatever its worker sends finds nothing.
    const SpokenText* m_text;
    const VoicePlan* m_plan;
    bool m_hasText = false;
    WrittenWordScanner m_words; // the written words not raised yet, in text order
    WordSpan m_lastWord;        // the last one raised
    SpObjectTokenPtr m_voice;   // the voice being heard
    std::size_t m_nextSwitch = 0;
    std::size_t m_nextMark = 0;     // the first of prepared.bookmarks not raised yet
    std::size_t m_nextSound = 0;    // the first whose place the speech has not passed yet
    bool m_cannotReadSaid = false;  // the voice has said what of the text it cannot read
    QStringList m_voiceNoticesSaid; // what the log was told of the <voice> elements' choices
};

} // namespace talvira
