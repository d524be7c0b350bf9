/*
 * Turns a text and the timed positions of its sentences and words into subtitle cues, and prints
 * finished cues as SubRip or WebVTT. layOutSubtitles cuts the text at the sentence starts, gives
 * each word the text up to the next one, cleans that piece, and has addSentenceCues pack the
 * sentence's words into lines and cues. End times are set last, over the whole list, because a cue
 * ends where the next one begins. Both writers only read the cues and share one clock format,
 * differing in its fraction separator.
 */
#include "cli/Subtitles.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace talvira {
namespace {

// What a reader sees of a stretch of markup: its tags left out. Word events never fall inside
// a tag, so a stretch from one word to the next holds whole tags only.
QString withoutTags(const QString& piece) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString out = piece;
    return out.remove(tag);
}

// Must run after withoutTags: a "<" read from "&lt;" would otherwise be taken for the start of a
// tag. The text is passed over once, so what an entity yields is not read again: "&amp;lt;" comes
// out as "&lt;".
QString readEntities(QString piece) {
    static const QRegularExpression entity(QStringLiteral("&(#x[0-9A-Fa-f]+|#[0-9]+|[a-z]+);"));
    QString out;
    qsizetype last = 0;
    for (auto it = entity.globalMatch(piece); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(piece).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        char32_t code = 0;
        if (name.startsWith(QLatin1String("#x")))
            code = name.mid(2).toUInt(nullptr, 16);
        else if (name.startsWith(u'#'))
            code = name.mid(1).toUInt();
        else if (name == QLatin1String("lt"))
            code = '<';
        else if (name == QLatin1String("gt"))
            code = '>';
        else if (name == QLatin1String("amp"))
            code = '&';
        else if (name == QLatin1String("quot"))
            code = '"';
        else if (name == QLatin1String("apos"))
            code = '\'';
        // code is still 0 for a name not listed above and for a number too large for toUInt;
        // these, and numbers past the Unicode range, stay as written, so "&nbsp;" is kept whole.
        if (code != 0 && code <= 0x10FFFF)
            out += QString::fromUcs4(&code, 1);
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    out += QStringView(piece).mid(last);
    return out;
}

// Counts one space between neighbouring words, as the writers join them: words of 4 and 5
// characters make 10.
qsizetype lineLength(const QList<SubtitleWord>& line) {
    qsizetype length = line.isEmpty() ? 0 : line.size() - 1;
    for (const SubtitleWord& w : line)
        length += w.text.size();
    return length;
}

// Greedy filling: a line takes words while they fit, a cue takes lines.
void addSentenceCues(const QList<SubtitleWord>& words, std::vector<SubtitleCue>& cues) {
    QList<QList<SubtitleWord>> lines;
    for (const SubtitleWord& word : words) {
        // With 38 characters on the line, a word of 3 makes 38 + 1 + 3 = 42 and still fits, while
        // a word of 4 opens a new line. A line is added only when a word is about to go on it, so
        // none stays empty, which front().front() below relies on.
        if (lines.isEmpty() ||
            (!lines.back().isEmpty() &&
             lineLength(lines.back()) + 1 + word.text.size() > kMaxLineLength))
            lines.append(QList<SubtitleWord>());
        lines.back().append(word);
    }
    // Five lines become cues of 2, 2 and 1. endMs is left for layOutSubtitles, which knows the
    // following cue.
    for (qsizetype i = 0; i < lines.size(); i += kMaxCueLines) {
        SubtitleCue cue;
        cue.lines = lines.mid(i, kMaxCueLines);
        cue.startMs = cue.lines.front().front().ms;
        cues.push_back(std::move(cue));
    }
}

// Rounds to whole milliseconds before splitting, so that a carry reaches the seconds: 999.6 gives
// 00:00:01,000 and not a fraction of 1000. Times below zero are shown as zero.
QString clock(double ms, QChar fractionSeparator) {
    const qint64 total = std::max<qint64>(0, std::llround(ms));
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(total / 3600000, 2, 10, QLatin1Char('0'))
        .arg(total / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(total / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(fractionSeparator)
        .arg(total % 1000, 3, 10, QLatin1Char('0'));
}

QString timingLine(const SubtitleCue& cue, QChar separator) {
    return clock(cue.startMs, separator) + QStringLiteral(" --> ") + clock(cue.endMs, separator);
}

} // namespace

std::vector<SubtitleCue> layOutSubtitles(const QString& text, bool isMarkup,
                                         const std::vector<TimedTextSpan>& sentences,
                                         const std::vector<TimedTextSpan>& words, double endMs) {
    // The leading 0 gives text before the first sentence event a sentence too. Only rising
    // positions are taken, so 12, 12, 8, 30 leaves the starts 0, 12 and 30.
    std::vector<qsizetype> sentenceStarts{0};
    for (const TimedTextSpan& s : sentences)
        if (s.position > sentenceStarts.back())
            sentenceStarts.push_back(s.position);

    std::vector<SubtitleCue> cues;
    // Runs on across the sentences, so each word is used at most once; this counts on words being
    // in text order.
    std::size_t next = 0;
    for (std::size_t s = 0; s < sentenceStarts.size(); ++s) {
        const qsizetype begin = sentenceStarts[s];
        const qsizetype end = s + 1 < sentenceStarts.size() ? sentenceStarts[s + 1] : text.size();
        std::size_t first = next;
        while (next < words.size() && words[next].position < end)
            ++next;
        QList<SubtitleWord> sentenceWords;
        double pendingMs = -1; // a word event whose text came out empty lends its time on
        bool afterSpace = true;
        for (std::size_t w = first; w < next; ++w) {
            // A sentence's first word reaches back to the sentence start, so an opening quote or
            // bracket before it is not lost.
            const qsizetype from = w == first ? std::min(begin, words[w].position)
                                              : words[w].position;
            // In "Hello, world." with words at 0 and 7 the pieces are "Hello, " and "world.". A
            // following word that lies further back gives an empty piece instead of a negative
            // length.
            const qsizetype to = w + 1 < next ? words[w + 1].position : end;
            QString piece = text.mid(from, std::max<qsizetype>(0, to - from));
            if (isMarkup)
                piece = readEntities(withoutTags(piece));
            // What an engine speaks as a word of its own but is written on to the word before
            // it ("well-known", "</emphasis>.") stays joined to it.
            const bool joinsPrevious = !afterSpace && !sentenceWords.isEmpty();
            // Has to look at the piece before simplified() strips the space at its end. An empty
            // piece leaves the answer of the one before it standing.
            if (!piece.isEmpty())
                afterSpace = piece.back().isSpace();
            piece = piece.simplified();
            // An empty piece at 500 ms followed by a word at 620 ms makes that word start at 500.
            const double ms = pendingMs >= 0 ? std::min(pendingMs, words[w].ms) : words[w].ms;
            if (piece.isEmpty()) {
                pendingMs = ms;
                continue;
            }
            pendingMs = -1;
            if (joinsPrevious)
                sentenceWords.back().text += piece;
            else
                sentenceWords.append(SubtitleWord{piece, ms});
        }
        if (!sentenceWords.isEmpty())
            addSentenceCues(sentenceWords, cues);
    }
    // A cue lasts at least 1 ms, even when the next one starts at the same time: both at 2000 ms,
    // the first ends at 2001.
    for (std::size_t i = 0; i < cues.size(); ++i)
        cues[i].endMs =
            std::max(i + 1 < cues.size() ? cues[i + 1].startMs : endMs, cues[i].startMs + 1);
    return cues;
}

QString subRipText(const std::vector<SubtitleCue>& cues) {
    QString out;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        out += QString::number(i + 1) + u'\n' + timingLine(cues[i], u',') + u'\n';
        for (const QList<SubtitleWord>& line : cues[i].lines) {
            QStringList texts;
            for (const SubtitleWord& w : line)
                texts << w.text;
            out += texts.join(u' ') + u'\n';
        }
        out += u'\n';
    }
    return out;
}

QString webVttText(const std::vector<SubtitleCue>& cues) {
    QString out = QStringLiteral("WEBVTT\n\n");
    for (std::size_t i = 0; i < cues.size(); ++i) {
        out += QString::number(i + 1) + u'\n' + timingLine(cues[i], u'.') + u'\n';
        // Compared as rounded milliseconds, the precision the stamps are printed in: words at
        // 1000.2 and 1000.4 would otherwise get equal stamps.
        qint64 lastStamp = std::llround(cues[i].startMs);
        for (const QList<SubtitleWord>& line : cues[i].lines) {
            QStringList texts;
            for (const SubtitleWord& w : line) {
                QString escaped = w.text;
                // The ampersand goes first, or those of "&lt;" and "&gt;" would be escaped again.
                // The time stamp is put in front only afterwards, so its own brackets survive.
                escaped.replace(u'&', QLatin1String("&amp;"))
                    .replace(u'<', QLatin1String("&lt;"))
                    .replace(u'>', QLatin1String("&gt;"));
                // A cue's timestamps must rise after its start: its first word has the start.
                if (std::llround(w.ms) > lastStamp) {
                    lastStamp = std::llround(w.ms);
                    escaped.prepend(u'<' + clock(w.ms, u'.') + u'>');
                }
                texts << escaped;
            }
            out += texts.join(u' ') + u'\n';
        }
        out += u'\n';
    }
    return out;
}

} // namespace talvira
