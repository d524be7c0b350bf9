// A text read in pieces that scripted workers speak at once: where it is cut, and that the
// pieces read in text order come out as one worker's speech, each word once and no audio twice.

#include "platform/speech/engine/PieceReader.h"
#include "PostedEvents.h"
#include "ScriptedWorker.h"
#include "platform/speech/engine/EventClock.h"
#include "platform/speech/text/Markup.h"

#include <gtest/gtest.h>

namespace talvira::test {
namespace {

using E = EngineEvent;

class PieceReaderTest : public testing::Test {
protected:
    PieceReaderTest() {
        voices.push_back(std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, "test/one",
                                                         "Scripted One"));
    }
    // Must run before piecesOf: the sentence starts are found in the prepared UTF-8, and the plan
    // is built from the finished text, so the steps cannot be swapped.
    void prepare(const QString& caller) {
        text.prepared = preparePlainText(caller);
        text.text = caller;
        text.sentences = enginetext::sentenceStarts(text.prepared.utf8, false);
        plan = VoicePlan(text, {"test/one", voices[0]}, voices, {}, nullptr);
    }
    static QString sentences(int count) {
        // Four words to a sentence, so sentences(60) holds 240 words. Each ends in a space, which
        // is why the word check trims the text.
        QString out;
        for (int i = 0; i < count; ++i)
            out += QStringLiteral("Sentence %1 is here. ").arg(i);
        return out;
    }

    std::shared_ptr<WorkerScript> script = std::make_shared<WorkerScript>();
    std::vector<SpObjectTokenPtr> voices;
    SpokenText text;
    VoicePlan plan;
};

TEST_F(PieceReaderTest, ALongTextIsCutIntoPiecesThatFollowOnAndAnyTextWithASoundIsNot) {
    prepare(sentences(60));
    const std::vector<enginetext::Piece> pieces = PieceReader::piecesOf(text, plan);
    ASSERT_GT(pieces.size(), 2u);
    EXPECT_EQ(pieces.front().from, 0);
    EXPECT_EQ(pieces.back().to, text.endIndex());
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].to, pieces[i + 1].from) << i;
        // Cut where a sentence starts.
        EXPECT_TRUE(
            std::binary_search(text.sentences.begin(), text.sentences.end(), pieces[i + 1].from))
            << i;
    }
    for (const enginetext::Piece& piece : pieces)
        EXPECT_EQ(piece.voiceId, "test/one");

    // Only the prepared form is replaced. The sentences and the plan stay those of the plain text,
    // which was just cut into more than two pieces.
    text.prepared = prepareXmlText(QStringLiteral("<speak>") + sentences(60) +
                                       QStringLiteral("<audio src=\"a.wav\">a</audio></speak>"),
                                   {});
    EXPECT_TRUE(PieceReader::piecesOf(text, plan).empty());
}

TEST_F(PieceReaderTest, PiecesReadInTextOrderRaiseEachWordOnceAndTheirAudioOnce) {
    prepare(sentences(60));
    std::vector<enginetext::Piece> pieces = PieceReader::piecesOf(text, plan);
    // Counted before the move hands the pieces to the reader.
    const std::size_t count = pieces.size();
    PieceReader reader(std::move(pieces), false, SynthSettings{}, 3, script->starter());

    PostedEvents posted;
    EventClock clock{posted.poster()};
    PendingAudio pending;
    SegmentReader segment(SegmentReader::Stream{clock, 1, 0, PcmFormat{WorkerScript::kRate, 16, 1},
                                                pending, voices, voices[0], 100});
    segment.readText(text, plan);
    // Nothing takes audio out of pending here, so its unwritten size is all the audio so far, and
    // each piece starts where the one before it ended.
    const auto startPiece = [&] {
        segment.start(reader.segmentStart(static_cast<std::int64_t>(pending.unwritten())));
        segment.convertFrom(WorkerScript::kRate);
    };
    startPiece();
    std::size_t read = 1;
    for (;;) {
        std::optional<WorkerMessage> message = reader.next(10000);
        ASSERT_TRUE(message) << "piece " << read << " did not come";
        // A message the reader takes for itself is kept from the segment. The isDone check below
        // runs either way.
        if (!reader.takes(segment, *message)) {
            if (auto* audio = message->as<WorkerMessage::Audio>())
                segment.onAudio(*audio);
            else if (const auto* event = message->as<WorkerMessage::Event>())
                segment.onEvent(*event);
            else if (message->is<WorkerMessage::Done>())
                segment.onDone();
        }
        if (!segment.isDone())
            continue;
        if (reader.lastPiece())
            break;
        // The reader moves on before startPiece asks it for a segment start, so the start is the
        // new piece's.
        reader.nextPiece();
        startPiece();
        ++read;
    }
    EXPECT_EQ(read, count);

    // The events go to posted through the clock, so it releases what it still holds before they
    // are read.
    clock.releaseAllThen(segment.event(0, E::EndStream{}));
    QStringList words;
    qint64 last = -1;
    for (const EngineEvent& e : posted.all()) {
        if (auto* w = std::get_if<E::Word>(&e.payload)) {
            // A worker gives 1-based positions in the text it was sent. Here the position has to
            // be an index into the caller's whole text, or the wrong letters are cut out.
            words << text.text.mid(w->pos, w->length);
            // Starting from -1 lets the first word stand at 0. A piece whose positions began again
            // at 0 would fail here.
            EXPECT_GT(e.streamPos, last) << "two words at one place";
            last = e.streamPos;
        }
    }
    // The written words are the text's, without the full stops.
    EXPECT_EQ(words.join(u' ').toStdString(),
              QString(text.text).remove(u'.').trimmed().toStdString());
    // 2205 frames of 2 bytes make 4410 bytes a word, so 240 words give 1058400 bytes. The output
    // rate is the worker's own, so conversion does not change the count.
    EXPECT_EQ(pending.unwritten(),
              static_cast<std::size_t>(words.size()) * WorkerScript::kFramesPerWord * 2);
}

} // namespace
} // namespace talvira::test
