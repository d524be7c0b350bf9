#include "platform/speech/engine/SegmentReader.h"

#include <algorithm>

// Where the text's words, marks, <audio> notices and voice switches have got to, across the
// stream's segments: each is raised once, in text order, at the stream byte the engine's
// events give it.

namespace talvira {

// One Word event per written word, when its first sound is heard: the engine's later words
// within it (the pieces of "$5.99", an alias's words) raise nothing, and a written word it
// passed over without a word of its own is raised where it stands, just before the next.
void SegmentReader::raiseWordsTo(int utf16Pos, std::int64_t streamPos, int textIndex) {
    for (;;) {
        const WordSpan word = m_words.peek();
        if (word.length == 0)
            return;
        if (utf16Pos < word.start && (utf16Pos < m_lastWord.start + m_lastWord.length ||
                                      meansWordBefore(m_text->text, m_lastWord, utf16Pos)))
            return;
        m_words.next();
        m_lastWord = word;
        schedule(streamPos, EngineEvent::Word{word.start, word.length}, textIndex);
        if (utf16Pos < word.start + word.length)
            return;
    }
}

void SegmentReader::raiseWordsBefore(int utf16End, std::int64_t streamPos, int textIndex,
                                     bool wholly) {
    for (WordSpan word = m_words.peek();
         word.length > 0 && (wholly ? word.start + word.length <= utf16End : word.start < utf16End);
         word = m_words.peek()) {
        m_words.next();
        m_lastWord = word;
        schedule(streamPos, EngineEvent::Word{word.start, word.length}, textIndex);
    }
}

void SegmentReader::raiseMarksBefore(int index, std::int64_t streamPos) {
    const auto& marks = m_text->prepared.bookmarks;
    for (; m_nextMark < marks.size() && marks[m_nextMark].index < index; ++m_nextMark) {
        const QString& name = marks[m_nextMark].name;
        bool number = false;
        const int id = name.toInt(&number);
        schedule(streamPos, EngineEvent::Bookmark{name, number ? id : 0});
    }
}

// Marks and voice switches up to a word, in text order: a mark before a <voice> tag comes
// before its VoiceChange, one inside it after.
void SegmentReader::passTo(int index, std::int64_t streamPos) {
    const auto& switches = m_text->switches;
    for (; m_nextSwitch < switches.size() && switches[m_nextSwitch].index <= index;
         ++m_nextSwitch) {
        raiseMarksBefore(switches[m_nextSwitch].index, streamPos);
        // The plan chose each voice; a reader without one finds it by its name.
        const auto& chosen = m_plan->switchVoices();
        const SpObjectTokenPtr token = m_nextSwitch < chosen.size()
                                           ? chosen[m_nextSwitch]
                                           : voiceNamed(switches[m_nextSwitch].name);
        const auto& notices = m_plan->switchNotices();
        if (m_nextSwitch < notices.size() && !notices[m_nextSwitch].isEmpty() &&
            !m_voiceNoticesSaid.contains(notices[m_nextSwitch])) {
            // Once per stream: a skip back, a save's pieces and a text's runs pass it again.
            m_voiceNoticesSaid.append(notices[m_nextSwitch]);
            schedule(streamPos, EngineEvent::Notice{notices[m_nextSwitch]});
        }
        if (token && token != m_voice) {
            m_voice = token;
            schedule(streamPos, EngineEvent::VoiceChange{token});
        }
    }
    raiseMarksBefore(index, streamPos);
    raiseSoundsBefore(index + 1, streamPos);
}

// An <audio> element whose text is spoken in its place: its source and why, where it stands.
void SegmentReader::raiseSoundsBefore(int index, std::int64_t streamPos) {
    const auto& sounds = m_text->prepared.sounds;
    const std::vector<QString>& notPlayed = m_plan->soundsNotPlayed();
    for (; m_nextSound < sounds.size() && sounds[m_nextSound].from < index; ++m_nextSound) {
        if (m_nextSound >= notPlayed.size() || notPlayed[m_nextSound].isEmpty())
            continue; // played as a run of its own
        schedule(streamPos, EngineEvent::EnginePrivate{QVariant(sounds[m_nextSound].src)});
        schedule(streamPos, EngineEvent::Notice{notPlayed[m_nextSound]});
    }
}

void SegmentReader::restartAt(int index, std::int64_t streamPos) {
    const PreparedText& prepared = m_text->prepared;
    m_words.restartAt(prepared.callerOffset(index + 1));
    m_lastWord = WordSpan{};
    const auto& marks = prepared.bookmarks;
    m_nextMark = static_cast<std::size_t>(
        std::lower_bound(marks.begin(), marks.end(), index,
                         [](const PreparedText::Bookmark& m, int i) { return m.index < i; }) -
        marks.begin());
    const auto& sounds = prepared.sounds;
    m_nextSound = static_cast<std::size_t>(
        std::lower_bound(sounds.begin(), sounds.end(), index,
                         [](const PreparedText::Sound& s, int i) { return s.from < i; }) -
        sounds.begin());
    voiceInForceAt(index, streamPos);
}

// After a restart (a skip back or forth), the voice of the place it restarts at is the one
// heard, even when the switch to it was passed over: the last switch before it is taken again
// at the first word.
void SegmentReader::voiceInForceAt(int index, std::int64_t streamPos) {
    const auto& switches = m_text->switches;
    std::size_t next = 0;
    while (next < switches.size() && switches[next].index <= index)
        ++next;
    if (next > 0) {
        m_nextSwitch = next - 1;
        return;
    }
    m_nextSwitch = 0;
    const SpObjectTokenPtr own = m_stream.ownVoice;
    if (own && own != m_voice) {
        m_voice = own;
        schedule(streamPos, EngineEvent::VoiceChange{own});
    }
}

} // namespace talvira
