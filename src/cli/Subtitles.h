#pragma once

#include <QList>
#include <QString>
#include <vector>

namespace talvira {

// A place in the spoken text (UTF-16 positions into the text handed to Speak) and the time
// its sound starts in the audio, in milliseconds.
struct TimedTextSpan {
    qsizetype position = 0;
    qsizetype length = 0;
    double ms = 0;
};

struct SubtitleWord {
    QString text;
    double ms = 0;
};

// One cue: at most kMaxCueLines lines of at most kMaxLineLength characters (a word longer
// than a line stands on a line of its own), shown from its first word's sound to the next
// cue's.
struct SubtitleCue {
    double startMs = 0;
    double endMs = 0;
    QList<QList<SubtitleWord>> lines;
};

constexpr int kMaxLineLength = 42;
constexpr int kMaxCueLines = 2;

// A cue per sentence, a long sentence split at word boundaries. Each word runs from its word
// event to the next one's, so the punctuation after it stays with it; in markup, tags are left
// out and entities read. No sentence events: the whole text is one sentence.
std::vector<SubtitleCue> layOutSubtitles(const QString& text, bool isMarkup,
                                         const std::vector<TimedTextSpan>& sentences,
                                         const std::vector<TimedTextSpan>& words, double endMs);

QString subRipText(const std::vector<SubtitleCue>& cues);
// The same cues, each word after a cue's first stamped with the time its sound starts.
QString webVttText(const std::vector<SubtitleCue>& cues);

} // namespace talvira
