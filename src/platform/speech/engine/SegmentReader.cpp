#include "platform/speech/engine/SegmentReader.h"

#include "platform/speech/engine/EventClock.h"
#include "platform/speech/text/PhoneTables.h"

#include <algorithm>
#include <cmath>

// What the worker sends, on the engine thread: audio into the converter and the level meter,
// events to the event clock with their positions in the output and the text.

namespace talvira {

namespace {

constexpr int kLevelBlockMs = 50; // one AudioLevel event per block

// Where a sentence of the caller's text ends, given where the next begins: before the blanks
// and, in markup, the tags between them (the end tags closing it, the start tag of what comes
// next), so that its length is that of what it says. A '>' that is not a tag's end (markup
// may have one in its text) ends the trimming.
int sentenceEnd(const QString& text, int from, int end, bool markup) {
    for (;;) {
        while (end > from && text.at(end - 1).isSpace())
            --end;
        if (!markup || end <= from || text.at(end - 1) != u'>')
            return end;
        const qsizetype open = text.lastIndexOf(u'<', end - 1);
        if (open < from || text.indexOf(u'>', open) != end - 1)
            return end;
        end = static_cast<int>(open);
    }
}

// The loudest sample of n, at least peak. Every sample of a save passes through here on the
// reader's thread: sixteen lanes at a time, a fixed count the compiler turns into vector code.
int peakOf(const std::int16_t* p, std::size_t n, int peak) {
    constexpr std::size_t kLanes = 16;
    int lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k)
            lanes[k] = std::max(lanes[k], std::abs(int(p[i + k])));
    for (int lane : lanes)
        peak = std::max(peak, lane);
    for (; i < n; ++i)
        peak = std::max(peak, std::abs(int(p[i])));
    return peak;
}

const SpokenText& noText() {
    static const SpokenText kNone;
    return kNone;
}

const VoicePlan& noPlan() {
    static const VoicePlan kNone;
    return kNone;
}

} // namespace

// One worker request under way.
struct SegmentReader::Segment {
    Start place;
    bool soundRun = false; // the sound of an <audio> element, within a text
    QString soundSrc;      // its src, raised as EnginePrivate with its first audio
    std::unique_ptr<Converter> converter;
    int inRate = 22050;
    std::int64_t inFrames = 0;
    // The engine's silence before the first sound of a stream to an idle device, dropped so
    // that the first word is heard at once: at most this many milliseconds of it (0: none, or
    // no more), and the frames that went (event positions count from after them).
    int dropLeadMs = 0;
    int silentLevel = 0; // the loudest sample that still counts as that silence
    std::int64_t leadDropped = 0;
    bool done = false;
    std::optional<SynthEvent> heldPhoneme;
    // AudioLevel of the block under way
    std::int64_t levelStart = 0;
    int levelFrames = 0;
    int levelPeak = 0;
};

void PendingAudio::compact() {
    if (at == 0)
        return;
    if (at >= bytes.size())
        bytes.clear();
    else
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    at = 0;
}

SegmentReader::SegmentReader(Stream stream)
    : m_stream(std::move(stream)), m_segment(std::make_unique<Segment>()), m_text(&noText()),
      m_plan(&noPlan()), m_voice(m_stream.ownVoice) {}

SegmentReader::~SegmentReader() = default;

void SegmentReader::readText(const SpokenText& text, const VoicePlan& plan) {
    m_text = &text;
    m_plan = &plan;
    m_hasText = true;
    m_words = WrittenWordScanner(&text.text, text.prepared.ssml);
}

void SegmentReader::start(const Start& start) {
    m_segment = std::make_unique<Segment>();
    m_segment->place = start;
}

void SegmentReader::startDone() {
    m_segment = std::make_unique<Segment>();
    m_segment->done = true;
}

void SegmentReader::convertFrom(int inRate) {
    Segment& seg = *m_segment;
    seg.inRate = inRate;
    seg.converter = std::make_unique<Converter>(inRate, 1, m_stream.format);
    seg.converter->setGain(m_stream.volume / 100.0);
}

void SegmentReader::setPrefix(int prefix) {
    m_segment->place.prefix = prefix;
}

void SegmentReader::playSound(const QString& src) {
    m_segment->place.decoding = true;
    m_segment->soundRun = true;
    m_segment->soundSrc = src;
}

void SegmentReader::dropLeadingSilence(int ms, int level) {
    m_segment->dropLeadMs = ms;
    m_segment->silentLevel = level;
}

void SegmentReader::setVolume(int volume) {
    m_stream.volume = volume;
    if (m_segment->converter)
        m_segment->converter->setGain(volume / 100.0);
}

bool SegmentReader::isDone() const {
    return m_segment->done;
}
bool SegmentReader::decoding() const {
    return m_segment->place.decoding;
}
bool SegmentReader::soundRun() const {
    return m_segment->soundRun;
}
std::uint32_t SegmentReader::requestId() const {
    return m_segment->place.requestId;
}
int SegmentReader::startIndex() const {
    return m_segment->place.startIndex;
}
int SegmentReader::endIndex() const {
    return m_segment->place.endIndex;
}
std::int64_t SegmentReader::baseBytes() const {
    return m_segment->place.baseBytes;
}
std::int64_t SegmentReader::framesIn() const {
    return m_segment->inFrames;
}
bool SegmentReader::holdsPhoneme() const {
    return m_segment->heldPhoneme.has_value();
}

std::optional<std::int64_t> SegmentReader::heldPhonemeByte() const {
    if (!m_segment->heldPhoneme)
        return std::nullopt;
    return m_stream.outBase + positionOf(m_segment->heldPhoneme->sample);
}

// The worker sends each event before the audio it stands in, so what can still come is the
// level of the block under way and a phoneme waiting for the next one (for its duration).
std::int64_t SegmentReader::unsureFromByte() const {
    const Segment& seg = *m_segment;
    if (seg.done)
        return std::numeric_limits<std::int64_t>::max();
    std::int64_t frame = seg.levelStart;
    if (seg.heldPhoneme)
        frame = std::min(frame, seg.heldPhoneme->sample);
    return m_stream.outBase + positionOf(frame);
}

void SegmentReader::onAudio(WorkerMessage::Audio& message) {
    Segment& seg = *m_segment;
    const int channels = std::max(1, message.channels);
    if (seg.soundRun && seg.inFrames == 0 && !seg.soundSrc.isEmpty()) {
        schedule(seg.place.baseBytes, EngineEvent::EnginePrivate{QVariant(seg.soundSrc)});
        seg.soundSrc.clear();
    }
    if (!seg.converter) {
        seg.inRate = message.sampleRate;
        seg.converter = std::make_unique<Converter>(message.sampleRate, channels, m_stream.format);
        seg.converter->setGain(m_stream.volume / 100.0);
    }
    std::size_t frames = message.pcm.size() / static_cast<std::size_t>(channels);
    const std::int16_t* pcm = message.pcm.data();
    if (seg.dropLeadMs > 0) {
        const std::int64_t room =
            std::int64_t(seg.dropLeadMs) * seg.inRate / 1000 - seg.leadDropped;
        const std::size_t samples = frames * static_cast<std::size_t>(channels);
        std::size_t silent = 0;
        while (silent < samples && std::abs(int(pcm[silent])) <= seg.silentLevel)
            ++silent;
        const std::size_t drop =
            std::min(silent / static_cast<std::size_t>(channels),
                     static_cast<std::size_t>(std::max<std::int64_t>(0, room)));
        // Sound has come, or as much as may go has gone.
        if (drop < frames || static_cast<std::int64_t>(drop) >= room)
            seg.dropLeadMs = 0;
        pcm += drop * static_cast<std::size_t>(channels);
        frames -= drop;
        seg.leadDropped += static_cast<std::int64_t>(drop);
        seg.inFrames += static_cast<std::int64_t>(drop);
        seg.levelStart += static_cast<std::int64_t>(drop);
        if (frames == 0)
            return;
    }
    const int block = std::max(1, seg.inRate * kLevelBlockMs / 1000);
    for (std::size_t f = 0; f < frames;) {
        const std::size_t n =
            std::min<std::size_t>(frames - f, std::size_t(block - seg.levelFrames));
        seg.levelPeak = peakOf(pcm + f * static_cast<std::size_t>(channels),
                               n * static_cast<std::size_t>(channels), seg.levelPeak);
        seg.levelFrames += static_cast<int>(n);
        f += n;
        if (seg.levelFrames >= block)
            flushLevel();
    }
    m_stream.pending.compact();
    seg.converter->process(pcm, frames, m_stream.pending.bytes);
    seg.inFrames += static_cast<std::int64_t>(frames);
}

void SegmentReader::flushLevel() {
    Segment& seg = *m_segment;
    if (seg.levelFrames == 0)
        return;
    const int level = std::clamp(
        static_cast<int>(std::lround(seg.levelPeak * (m_stream.volume / 100.0) * 100.0 / 32767.0)),
        0, 100);
    const std::int64_t streamPos = positionOf(seg.levelStart);
    schedule(streamPos, EngineEvent::AudioLevel{level});
    seg.levelStart += seg.levelFrames;
    seg.levelFrames = 0;
    seg.levelPeak = 0;
}

int SegmentReader::textIndex(std::int32_t position) const {
    const Start& place = m_segment->place;
    const int relative = std::max(0, position - 1);
    int index =
        relative < place.prefix ? place.startIndex : place.startIndex + relative - place.prefix;
    const int last = m_text->endIndex();
    return std::clamp(index, 0, std::max(0, last));
}

SpObjectTokenPtr SegmentReader::voiceNamed(const std::string& name) const {
    if (name.empty())
        return m_stream.ownVoice;
    return voiceTokenNamed(m_stream.voices, name);
}

void SegmentReader::onEvent(const SynthEvent& synth) {
    Segment& seg = *m_segment;
    const std::int64_t streamPos = positionOf(synth.sample);
    switch (synth.type) {
    case SynthEvent::Type::Word: {
        const int index = textIndex(synth.textPosition);
        passTo(index, streamPos);
        raiseWordsTo(m_text->prepared.callerOffset(index + 1), streamPos, index);
        break;
    }
    case SynthEvent::Type::Sentence: {
        const SpokenText& text = *m_text;
        const int index = textIndex(synth.textPosition);
        const int pos = text.prepared.callerOffset(index + 1);
        // The words of the sentences before it that the engine passed over without a word of
        // their own are theirs, not this one's: they come first, as at a piece's end. And a
        // <voice> before the sentence changes the voice that speaks it: its VoiceChange comes
        // before it, as a mark's does.
        raiseWordsBefore(pos, streamPos, index, true);
        passTo(index, streamPos);
        auto next = std::upper_bound(text.sentences.begin(), text.sentences.end(), index);
        const int endIndex = next == text.sentences.end() ? text.endIndex() : *next;
        const int end =
            sentenceEnd(text.text, pos,
                        std::min<int>(text.prepared.callerOffset(endIndex + 1), text.text.size()),
                        text.prepared.ssml);
        schedule(streamPos, EngineEvent::Sentence{pos, std::max(0, end - pos)}, index);
        break;
    }
    case SynthEvent::Type::Mark: {
        // The name is the mark's index (see PreparedText::bookmarks); marks that espeak-ng
        // dropped before it (it drops one right after a sentence end) come first.
        bool number = false;
        const int id = QString::fromStdString(synth.name).toInt(&number);
        const auto& marks = m_text->prepared.bookmarks;
        if (number && id >= 0 && static_cast<std::size_t>(id) < marks.size())
            raiseMarksBefore(marks[static_cast<std::size_t>(id)].index + 1, streamPos);
        break;
    }
    case SynthEvent::Type::Play: {
        schedule(streamPos,
                 EngineEvent::EnginePrivate{QVariant(QString::fromStdString(synth.name))});
        break;
    }
    case SynthEvent::Type::Phoneme:
        if (seg.heldPhoneme)
            emitPhoneme(*seg.heldPhoneme, synth.sample, synth.name);
        seg.heldPhoneme = synth;
        break;
    case SynthEvent::Type::End:
        break;
    case SynthEvent::Type::CannotRead:
        // Once per stream: a save's pieces and a text's runs each say it again.
        if (!m_cannotReadSaid) {
            m_cannotReadSaid = true;
            schedule(streamPos, EngineEvent::Notice{QString::fromStdString(synth.name)});
        }
        break;
    }
}

void SegmentReader::onDone() {
    Segment& seg = *m_segment;
    if (seg.heldPhoneme) {
        emitPhoneme(*seg.heldPhoneme, seg.inFrames, std::string());
        seg.heldPhoneme.reset();
    }
    // Marks after the last word (or that espeak-ng dropped) stand where the audio ends, and so
    // do the words it never named; those of the next piece are raised by it.
    if (m_hasText && seg.soundRun) {
        // A sound played: its text, the fallback, was not spoken and raises no words.
        const SpokenText& text = *m_text;
        const int last = text.endIndex();
        const int endIndex = std::min(seg.place.endIndex, std::max(0, last));
        const int end = seg.place.endIndex >= last ? static_cast<int>(text.text.size())
                                                   : text.prepared.callerOffset(endIndex + 1);
        while (m_words.peek().length > 0 && m_words.peek().start < end)
            m_words.next();
    } else if (m_hasText && !seg.place.decoding) {
        const SpokenText& text = *m_text;
        const std::int64_t end = positionOf(seg.inFrames);
        const int last = text.endIndex();
        const int endIndex = std::min(seg.place.endIndex, std::max(0, last));
        raiseMarksBefore(seg.place.endIndex, end);
        raiseSoundsBefore(seg.place.endIndex, end);
        raiseWordsBefore(seg.place.endIndex >= last ? static_cast<int>(text.text.size())
                                                    : text.prepared.callerOffset(endIndex + 1),
                         end, endIndex);
    }
    if (seg.converter) {
        flushLevel();
        m_stream.pending.compact();
        seg.converter->finish(m_stream.pending.bytes);
    }
    seg.done = true;
}

void SegmentReader::endHeldPhoneme(std::int64_t endSample, const std::string& next) {
    Segment& seg = *m_segment;
    if (!seg.heldPhoneme)
        return;
    emitPhoneme(*seg.heldPhoneme, endSample, next);
    seg.heldPhoneme.reset();
}

void SegmentReader::emitPhoneme(const SynthEvent& phoneme, std::int64_t endSample,
                                const std::string& next) {
    const Segment& seg = *m_segment;
    const int duration = static_cast<int>(std::max<std::int64_t>(0, endSample - phoneme.sample) *
                                          1000 / std::max(1, seg.inRate));
    const std::int64_t streamPos = positionOf(phoneme.sample);
    EngineEvent::Phoneme phone;
    phone.duration = duration;
    phone.nextPhoneId = next.empty() ? phones::kSilence : phones::phoneId(next);
    phone.currentPhoneId = phones::phoneId(phoneme.name);
    schedule(streamPos, phone);
    EngineEvent::Viseme viseme;
    viseme.duration = duration;
    viseme.visemeType = next.empty() ? phones::kSilenceViseme : phones::visemeId(next);
    viseme.visemeId = phones::visemeId(phoneme.name);
    schedule(streamPos, viseme);
}

EngineEvent SegmentReader::event(std::int64_t streamPos, EngineEvent::Payload payload) const {
    return EngineEvent{m_stream.streamNum, streamPos, std::move(payload)};
}

void SegmentReader::schedule(std::int64_t streamPos, EngineEvent::Payload payload, int textIndex) {
    m_stream.clock.schedule(m_stream.outBase + streamPos, event(streamPos, std::move(payload)),
                            textIndex);
}

std::int64_t SegmentReader::positionOf(std::int64_t sample) const {
    const Segment& seg = *m_segment;
    if (!seg.converter)
        return seg.place.baseBytes;
    const std::int64_t kept = std::max<std::int64_t>(0, sample - seg.leadDropped);
    return seg.place.baseBytes +
           seg.converter->outputFrameFor(kept) * m_stream.format.bytesPerFrame();
}

} // namespace talvira
