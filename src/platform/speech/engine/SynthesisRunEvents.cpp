#include "platform/speech/engine/SynthesisRun.h"

#include "platform/speech/engine/EventClock.h"

#include "platform/speech/text/PhoneTables.h"

#include <algorithm>
#include <cmath>
#include <limits>

// What the worker sends, on the engine thread: audio into the converter and the level meter,
// events to the event clock with their positions in the output and the text.

namespace talvira {

using synthesis::Segment;
using synthesis::Stream;

namespace {
constexpr int kLevelBlockMs = 50; // one AudioLevel event per block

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
} // namespace

void SynthesisRun::onAudio(WorkerMessage& message) {
    Stream& st = *m_stream;
    Segment& seg = st.segment;
    const int channels = std::max(1, message.channels);
    if (seg.soundRun && seg.inFrames == 0 && !seg.soundSrc.isEmpty()) {
        schedule(seg.baseBytes, EngineEvent::EnginePrivate{QVariant(seg.soundSrc)});
        seg.soundSrc.clear();
    }
    if (!seg.converter) {
        seg.inRate = message.sampleRate;
        seg.converter =
            std::make_unique<Converter>(message.sampleRate, channels, m_output->format());
        seg.converter->setGain(m_volume / 100.0);
    }
    std::size_t frames = message.pcm.size() / static_cast<std::size_t>(channels);
    const std::int16_t* pcm = message.pcm.data();
    if (seg.dropLeadMs > 0) {
        const std::int64_t room =
            std::int64_t(seg.dropLeadMs) * seg.inRate / 1000 - seg.leadDropped;
        const std::size_t samples = frames * static_cast<std::size_t>(channels);
        std::size_t silent = 0;
        while (silent < samples && pcm[silent] == 0)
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
    compactPending();
    seg.converter->process(pcm, frames, st.pending);
    seg.inFrames += static_cast<std::int64_t>(frames);
}

void SynthesisRun::flushLevel() {
    Segment& seg = m_stream->segment;
    if (seg.levelFrames == 0)
        return;
    const int level = std::clamp(
        static_cast<int>(std::lround(seg.levelPeak * (m_volume / 100.0) * 100.0 / 32767.0)), 0,
        100);
    const std::int64_t streamPos = positionOf(seg.levelStart);
    schedule(streamPos, EngineEvent::AudioLevel{level});
    seg.levelStart += seg.levelFrames;
    seg.levelFrames = 0;
    seg.levelPeak = 0;
}

int SynthesisRun::textIndex(std::int32_t espeakPosition) const {
    const Stream& st = *m_stream;
    const int relative = std::max(0, espeakPosition - 1);
    int index = relative < st.segment.prefix ? st.segment.startIndex
                                             : st.segment.startIndex + relative - st.segment.prefix;
    const int last = static_cast<int>(st.prepared.utf16Offset.size()) - 1;
    return std::clamp(index, 0, std::max(0, last));
}

SpObjectTokenPtr SynthesisRun::voiceNamed(const std::string& name) const {
    if (name.empty())
        return m_stream->request.voiceToken;
    const QString wanted = QString::fromStdString(name);
    for (const auto& token : m_voices) {
        // "en" for "gmw/en", "slt" for "cmu_us_slt"
        if (token->Id() == wanted || token->Id().endsWith(u'/' + wanted) ||
            token->Id().endsWith(u'_' + wanted) ||
            token->GetDescription().compare(wanted, Qt::CaseInsensitive) == 0)
            return token;
    }
    return nullptr;
}

void SynthesisRun::onEvent(const SynthEvent& synth) {
    Stream& st = *m_stream;
    Segment& seg = st.segment;
    const std::int64_t streamPos = positionOf(synth.sample);
    switch (synth.type) {
    case SynthEvent::Type::Word: {
        const int index = textIndex(synth.textPosition);
        passTo(index, streamPos);
        raiseWordsTo(st.prepared.callerOffset(index + 1), streamPos, index);
        break;
    }
    case SynthEvent::Type::Sentence: {
        const int index = textIndex(synth.textPosition);
        raiseMarksBefore(index, streamPos);
        const int pos = st.prepared.callerOffset(index + 1);
        auto next = std::upper_bound(st.sentences.begin(), st.sentences.end(), index);
        const int endIndex = next == st.sentences.end()
                                 ? static_cast<int>(st.prepared.utf16Offset.size()) - 1
                                 : *next;
        int end = std::min<int>(st.prepared.callerOffset(endIndex + 1), st.text.size());
        while (end > pos && st.text.at(end - 1).isSpace())
            --end;
        schedule(streamPos, EngineEvent::Sentence{pos, std::max(0, end - pos)}, index);
        break;
    }
    case SynthEvent::Type::Mark: {
        // The name is the mark's index (see PreparedText::bookmarks); marks that espeak-ng
        // dropped before it (it drops one right after a sentence end) come first.
        bool number = false;
        const int id = QString::fromStdString(synth.name).toInt(&number);
        if (number && id >= 0 && static_cast<std::size_t>(id) < st.prepared.bookmarks.size())
            raiseMarksBefore(st.prepared.bookmarks[static_cast<std::size_t>(id)].index + 1,
                             streamPos);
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
        if (!st.cannotReadSaid) {
            st.cannotReadSaid = true;
            schedule(streamPos, EngineEvent::Notice{QString::fromStdString(synth.name)});
        }
        break;
    }
}

void SynthesisRun::onDone() {
    Stream& st = *m_stream;
    Segment& seg = st.segment;
    if (seg.heldPhoneme) {
        emitPhoneme(*seg.heldPhoneme, seg.inFrames, std::string());
        seg.heldPhoneme.reset();
    }
    // Marks after the last word (or that espeak-ng dropped) stand where the audio ends, and so
    // do the words it never named; those of the next piece are raised by it.
    if (st.hasText && seg.soundRun) {
        // A sound played: its text, the fallback, was not spoken and raises no words.
        const int last = static_cast<int>(st.prepared.utf16Offset.size()) - 1;
        const int endIndex = std::min(seg.endIndex, std::max(0, last));
        const int end = seg.endIndex >= last ? static_cast<int>(st.text.size())
                                             : st.prepared.callerOffset(endIndex + 1);
        while (st.words.peek().length > 0 && st.words.peek().start < end)
            st.words.next();
    } else if (st.hasText && !seg.decoding) {
        const std::int64_t end = positionOf(seg.inFrames);
        const int last = static_cast<int>(st.prepared.utf16Offset.size()) - 1;
        const int endIndex = std::min(seg.endIndex, std::max(0, last));
        raiseMarksBefore(seg.endIndex, end);
        raiseSoundsBefore(seg.endIndex, end);
        raiseWordsBefore(seg.endIndex >= last ? static_cast<int>(st.text.size())
                                              : st.prepared.callerOffset(endIndex + 1),
                         end, endIndex);
    }
    if (seg.converter) {
        flushLevel();
        compactPending();
        seg.converter->finish(st.pending);
    }
    seg.done = true;
}

// One Word event per written word, when its first sound is heard: the engine's later words
// within it (the pieces of "$5.99", an alias's words) raise nothing, and a written word it
// passed over without a word of its own is raised where it stands, just before the next.
void SynthesisRun::raiseWordsTo(int utf16Pos, std::int64_t streamPos, int textIndex) {
    Stream& st = *m_stream;
    for (;;) {
        const WordSpan word = st.words.peek();
        if (word.length == 0)
            return;
        if (utf16Pos < word.start && (utf16Pos < st.lastWord.start + st.lastWord.length ||
                                      meansWordBefore(st.text, st.lastWord, utf16Pos)))
            return;
        st.words.next();
        st.lastWord = word;
        schedule(streamPos, EngineEvent::Word{word.start, word.length}, textIndex);
        if (utf16Pos < word.start + word.length)
            return;
    }
}

void SynthesisRun::raiseWordsBefore(int utf16End, std::int64_t streamPos, int textIndex) {
    Stream& st = *m_stream;
    for (WordSpan word = st.words.peek(); word.length > 0 && word.start < utf16End;
         word = st.words.peek()) {
        st.words.next();
        st.lastWord = word;
        schedule(streamPos, EngineEvent::Word{word.start, word.length}, textIndex);
    }
}

void SynthesisRun::raiseMarksBefore(int index, std::int64_t streamPos) {
    Stream& st = *m_stream;
    const auto& marks = st.prepared.bookmarks;
    for (; st.nextMark < marks.size() && marks[st.nextMark].index < index; ++st.nextMark) {
        const QString& name = marks[st.nextMark].name;
        bool number = false;
        const int id = name.toInt(&number);
        schedule(streamPos, EngineEvent::Bookmark{name, number ? id : 0});
    }
}

// Marks and voice switches up to a word, in text order: a mark before a <voice> tag comes
// before its VoiceChange, one inside it after.
void SynthesisRun::passTo(int index, std::int64_t streamPos) {
    Stream& st = *m_stream;
    for (; st.nextSwitch < st.switches.size() && st.switches[st.nextSwitch].index <= index;
         ++st.nextSwitch) {
        raiseMarksBefore(st.switches[st.nextSwitch].index, streamPos);
        SpObjectTokenPtr token = voiceNamed(st.switches[st.nextSwitch].name);
        if (token && token != st.voice) {
            st.voice = token;
            schedule(streamPos, EngineEvent::VoiceChange{token});
        }
    }
    raiseMarksBefore(index, streamPos);
    raiseSoundsBefore(index + 1, streamPos);
}

// An <audio> element whose text is spoken in its place: its source and why, where it stands.
void SynthesisRun::raiseSoundsBefore(int index, std::int64_t streamPos) {
    Stream& st = *m_stream;
    const auto& sounds = st.prepared.sounds;
    for (; st.nextSound < sounds.size() && sounds[st.nextSound].from < index; ++st.nextSound) {
        if (st.nextSound >= st.soundsNotPlayed.size() || st.soundsNotPlayed[st.nextSound].isEmpty())
            continue; // played as a run of its own
        schedule(streamPos, EngineEvent::EnginePrivate{QVariant(sounds[st.nextSound].src)});
        schedule(streamPos, EngineEvent::Notice{st.soundsNotPlayed[st.nextSound]});
    }
}

void SynthesisRun::emitPhoneme(const SynthEvent& phoneme, std::int64_t endSample,
                               const std::string& next) {
    const Segment& seg = m_stream->segment;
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

} // namespace talvira
