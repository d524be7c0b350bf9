/*
 * Checks how text is prepared before Flite speaks it: splitMarkup() turns markup into pieces of
 * text, marks, breaks, voices and audio, and utterances() cuts text into the stretches to be
 * spoken one by one. No engine or voice is started; input and results are plain values. describe()
 * writes a list of pieces as one short string, so a whole result can be compared with a literal.
 * The utterance tests cut the text at the returned bounds and compare the parts, for Flite's and
 * for Festival's reader. The prosody test compares rate, pitch and volume as factors of the normal
 * value.
 */
#include "platform/synth/flite/FliteText.h"

#include <gtest/gtest.h>

using namespace talvira::flitetext;

namespace {

// Text is written in brackets with the source position of its first character after "@";
// everything else is written in braces. "[a{mark x & y}b@8]" is the text "ab" from position 8 with
// a mark between its letters.
std::string describe(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& p : pieces) {
        switch (p.kind) {
        case Piece::Kind::Text:
            out += "[";
            // Runs one step past the last character, so a mark at the very end of the text is
            // written too.
            for (std::size_t i = 0, m = 0; i <= p.text.size(); ++i) {
                // m only moves forward, so marks must be sorted by their offset, and one out of
                // order would not be written. Several marks at one offset come out in list order.
                for (; m < p.marks.size() && p.marks[m].at == i; ++m)
                    out += "{mark " + p.marks[m].name + "}";
                if (i < p.text.size())
                    out += p.text[i] < 0x80 ? static_cast<char>(p.text[i]) : '?';
            }
            // Positions count from 1, so the 0 written for a piece without positions cannot be
            // mistaken for a real one.
            out += "@" + std::to_string(p.position.empty() ? 0 : p.position.front());
            // If one factor differs from 1, all three are written as whole percentages, cut off
            // rather than rounded: a rate of 0.75 alone gives " r75 p100 v100".
            if (p.rate != 1.0 || p.pitch != 1.0 || p.volume != 1.0)
                out += " r" + std::to_string(static_cast<int>(p.rate * 100)) + " p" +
                       std::to_string(static_cast<int>(p.pitch * 100)) + " v" +
                       std::to_string(static_cast<int>(p.volume * 100));
            out += "]";
            break;
        case Piece::Kind::Mark:
            out += "{mark " + p.name + "}";
            break;
        case Piece::Kind::Break:
            // A break that marks a sentence boundary is written without its length, so these cases
            // do not check how long it is.
            out += p.sentenceBoundary ? std::string("{sentence}")
                                      : "{break " + std::to_string(p.milliseconds) + "}";
            break;
        case Piece::Kind::Voice:
            // An empty name comes out as "{voice }". The cases expect it where the outermost voice
            // element closes, and for an element that has attributes but no name.
            out += "{voice " + p.name + "}";
            break;
        case Piece::Kind::Audio:
            out += "{audio " + p.name + "}";
            break;
        }
    }
    return out;
}

} // namespace

TEST(FliteText, MarkupBecomesTextPiecesMarksPausesAndProsody) {
    // The number after "@" counts the markup as well: in "<speak>a" the letter is at 8. Text split
    // by a break or a change of prosody becomes a new piece with a position of its own, while a
    // mark alone does not split it.
    const struct {
        const char* input;
        const char* pieces;
    } kCases[] = {
        // Marks between texts spoken alike stay inside the one text.
        {"<speak>a<mark name=\"x &amp; y\"/>b</speak>", "[a{mark x & y}b@8]"},
        {"<mark name=\"0\"/>a <mark name=\"1\"/><mark name=\"2\"/> b<mark name=\"3\"/><break/>c"
         "<mark name=\"4\"/><prosody rate=\"slow\">d</prosody><mark name=\"5\"/>",
         "{mark 0}[a {mark 1}{mark 2} b@17]{mark 3}{break 250}[c@77]{mark 4}[d@115 r75 p100 v100]"
         "{mark 5}"},
        {"<s>a &lt;b&#x263A;</s>", "{sentence}[a <b?@4]{sentence}"},
        // Sentences and paragraphs are utterances of their own, full stop or none.
        {"<p><s>one</s><s>two</s></p>",
         "{sentence}{sentence}[one@7]{sentence}{sentence}[two@17]{sentence}{sentence}"},
        {"a<break time=\"1.5s\"/>b<break time=\"20ms\"/>", "[a@1]{break 1500}[b@22]{break 20}"},
        // A strength without a time: none is no break at all; the time wins over it.
        {"a<break strength=\"none\"/>b<break strength=\"x-strong\"/>c<break strength=\"weak\" "
         "time=\"30ms\"/>d",
         "[ab@1]{break 700}[c@55]{break 30}[d@92]"},
        // Spelled: each letter and digit a token, the letters capitals (read by their names).
        {"a <say-as interpret-as=\"characters\">cat 42</say-as>. <say-as "
         "interpret-as=\"date\">x</say-as>",
         "[a C A T 4 2. x@1]"},
        {"<prosody rate=\"300%\" pitch=\"-10%\" volume=\"50\">a</prosody>b",
         "[a@47 r300 p90 v50][b@58]"},
        {"<audio src=\"f.wav\">alt text</audio>after", "{audio f.wav}[after@36]"},
        {"<!-- <mark name=\"no\"/> -->a<?pi?>&bogus;", "[a&bogus;@27]"},
        {"unclosed <tag", "[unclosed @1]"},
        {"<voice name=\"rms\">a<voice>b</voice></voice>c",
         "{voice rms}[a@19]{voice rms}[b@27]{voice rms}{voice }[c@44]"},
        // One that chooses by its attributes is spoken in the request's voice.
        {"<voice name=\"rms\">a<voice xml:lang=\"en\" gender=\"female\">b</voice></voice>c",
         "{voice rms}[a@19]{voice }[b@57]{voice rms}{voice }[c@74]"},
    };
    for (const auto& c : kCases) {
        std::u32string input;
        // Turns each byte into one code point, which is right only for ASCII input, as all these
        // cases are; other characters have to be written as references such as "&#x263A;". The
        // cast keeps a byte from becoming negative first.
        for (const char* p = c.input; *p; ++p)
            input.push_back(static_cast<unsigned char>(*p));
        EXPECT_EQ(describe(splitMarkup(input, true)), c.pieces) << c.input;
    }
    // Without markup, tags and entities are ordinary text and stay as they are, in one piece from
    // position 1.
    EXPECT_EQ(describe(splitMarkup(U"<b>&amp;", false)), "[<b>&amp;@1]");
}

TEST(FliteText, UtterancesEndWhereFlitesReaderOfTextFilesEndsThem) {
    // The parts keep their leading blanks and line breaks, so put together they give the text
    // back: nothing between two utterances is lost.
    const struct {
        std::u32string text;
        std::vector<std::u32string> parts;
    } kCases[] = {
        {U"One two. Three?  Four\nfive", {U"One two.", U" Three?", U"  Four\nfive"}},
        // A full stop before a small letter, or after what looks like an abbreviation with one
        // space, goes on; two spaces or a blank line end it anyway.
        {U"It ends. and on. Mr. Smith, Dr. Who and U.S. Army.  Then",
         {U"It ends. and on.", U" Mr. Smith, Dr. Who and U.S. Army.", U"  Then"}},
        {U"Said: \"Go.\" (Then) on. \"Now\n\nnext",
         {U"Said:", U" \"Go.\" (Then) on.", U" \"Now", U"\n\nnext"}},
        {U"Wow! ok", {U"Wow!", U" ok"}},
    };
    for (const auto& c : kCases) {
        std::vector<std::u32string> parts;
        // begin and end are offsets into the text, with end just past the last character.
        for (const Utterance& u : utterances(c.text, true))
            parts.push_back(c.text.substr(u.begin, u.end - u.begin));
        EXPECT_EQ(parts, c.parts) << std::string(c.text.begin(), c.text.end());
    }
    // With false passed here the first part does not start a sentence, while the part after the
    // full stop does.
    const auto parts = utterances(U"One two. Three: four", false);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_FALSE(parts[0].startsSentence);
    EXPECT_TRUE(parts[1].startsSentence);
    EXPECT_FALSE(parts[2].startsSentence); // a colon ends an utterance, not a sentence
    std::u32string run;
    for (int i = 0; i < 1200; ++i)
        run += U"word ";
    const auto long_ = utterances(run, false);
    // 1200 words without any punctuation still have to be cut. Each "word " is five characters, so
    // the bound allows about 500 words, 2505 characters, and three parts are enough.
    ASSERT_EQ(long_.size(), 3u);
    for (const Utterance& u : long_)
        EXPECT_LE(u.end - u.begin, 501u * 5);
}

// Festival's reader ends utterances where Flite's goes on (a semicolon, a token of dashes, a
// full stop inside closing punctuation, a full stop before a line break) and takes other words
// for abbreviations ("e.g", not "NASA"); each engine's utterances are cut as its own reader
// cuts them, which gives its pauses.
TEST(FliteText, FestivalsUtterancesEndWhereFestivalsReaderEndsThem) {
    using Parts = std::vector<std::u32string>;
    // Each text lists its parts for both readers. In the first row the semicolon ends an utterance
    // for Festival only; in the last one the abbreviations keep the text whole for both.
    const struct {
        std::u32string text;
        Parts flite, festival;
    } kCases[] = {
        {U"Best; so are", {U"Best; so are"}, {U"Best;", U" so are"}},
        {U"Go -- now", {U"Go -- now"}, {U"Go --", U" now"}},
        {U"e.g. Then and NASA. The",
         {U"e.g.", U" Then and NASA. The"},
         {U"e.g. Then and NASA.", U" The"}},
        {U"He said \"Stop.\" then left.\non",
         {U"He said \"Stop.\" then left.\non"},
         {U"He said \"Stop.\"", U" then left.", U"\non"}},
        {U"The U.S.S.R., etc. and Dr. Who",
         {U"The U.S.S.R., etc. and Dr. Who"},
         {U"The U.S.S.R., etc. and Dr. Who"}},
    };
    // Cuts the text with the given reader and returns the parts, so that both readers go through
    // the same steps.
    const auto cut = [](const std::u32string& text, Reader reader) {
        Parts parts;
        for (const Utterance& u : utterances(text, true, reader))
            parts.push_back(text.substr(u.begin, u.end - u.begin));
        return parts;
    };
    for (const auto& c : kCases) {
        const std::string text(c.text.begin(), c.text.end());
        EXPECT_EQ(cut(c.text, Reader::Flite), c.flite) << text;
        EXPECT_EQ(cut(c.text, Reader::Festival), c.festival) << text;
    }
    // A semicolon ends an utterance, not a sentence.
    const auto parts = utterances(U"One; two. Three", false, Reader::Festival);
    // "One;", " two." and " Three": only the last follows a full stop and so starts a sentence.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_FALSE(parts[1].startsSentence);
    EXPECT_TRUE(parts[2].startsSentence);
    // Festival's reader holds at most 200 tokens in an utterance.
    std::u32string run;
    // 450 words make 200, 200 and 50, hence three utterances.
    for (int i = 0; i < 450; ++i)
        run += U"word ";
    const auto long_ = utterances(run, false, Reader::Festival);
    ASSERT_EQ(long_.size(), 3u);
    // 200 words of five characters less one, 999: the utterance ends with the last letter, and the
    // blank after it goes to the next one.
    EXPECT_EQ(long_[0].end - long_[0].begin, 200u * 5 - 1);
    // The same 450 words stay in one piece for Flite's reader, whose limit lies higher.
    EXPECT_EQ(utterances(run, false, Reader::Flite).size(), 1u);
}

TEST(FliteText, ProsodyValuesByNamePercentageDecibelsAndChangeCappedAtWhatTheVoiceCanDo) {
    // Ten elements nested in each other show which values add up and which replace. A name such as
    // "fast" sets the value, so ten of them still give 1.25. Changes multiply: 1.5 to the tenth is
    // about 58 and is capped at 3, and ten times 6 dB is a factor of about 1000, capped at 4.
    std::u32string tenFast, tenFaster, tenLouder;
    for (int i = 0; i < 10; ++i) {
        tenFast += U"<prosody rate='fast'>";
        tenFaster += U"<prosody rate='+50%'>";
        tenLouder += U"<prosody volume='+6dB'>";
    }
    // 1 means unchanged. Decibels become 10^(dB/20), so +6 dB gives 1.995, and on top of "soft"
    // 0.5 * 1.995 = 0.998. Semitones become 2^(st/12), so -12 gives 0.5. "slow" and then "+20%"
    // gives 0.75 * 1.2 = 0.9. Rates are held between 0.3 and 3. Values that cannot be used, such
    // as "200Hz", "bogus" or an empty one, leave their factor at 1.
    const struct {
        std::u32string markup; // around the text "a"
        double rate, pitch, volume;
    } kCases[] = {
        {U"<prosody volume='+6dB'>", 1, 1, 1.995},
        {U"<prosody volume='-6dB'>", 1, 1, 0.501},
        {U"<prosody volume=' +6dB '>", 1, 1, 1.995},
        {U"<prosody volume='silent'>", 1, 1, 0},
        {U"<prosody volume='x-soft'>", 1, 1, 0.25},
        {U"<prosody volume='loud'>", 1, 1, 1.5},
        {U"<prosody volume='50'>", 1, 1, 0.5},
        {U"<prosody volume='+10'>", 1, 1, 1.1},
        {U"<prosody volume='-20%'>", 1, 1, 0.8},
        {U"<prosody volume='soft'><prosody volume='+6dB'>", 1, 1, 0.998},
        {U"<prosody volume='soft'><prosody volume='medium'>", 1, 1, 1},
        {U"<prosody rate='x-slow'>", 0.5, 1, 1},
        {U"<prosody rate='150%'>", 1.5, 1, 1},
        {U"<prosody rate='-20%'>", 0.8, 1, 1},
        {U"<prosody rate='2'>", 2, 1, 1},
        {U"<prosody rate='slow'><prosody rate='+20%'>", 0.9, 1, 1},
        {U"<prosody rate='10'>", 3, 1, 1},
        {U"<prosody rate='1%'>", 0.3, 1, 1},
        {U"<prosody pitch='x-high'>", 1, 1.3, 1},
        {U"<prosody pitch='+10%'>", 1, 1.1, 1},
        {U"<prosody pitch='-12st'>", 1, 0.5, 1},
        {U"<prosody pitch='low'><prosody pitch='-50%'>", 1, 0.5, 1},
        {U"<prosody pitch='200Hz' rate='bogus' volume=''>", 1, 1, 1},
        {tenFast, 1.25, 1, 1},
        {tenFaster, 3, 1, 1},
        {tenLouder, 1, 1, 4},
    };
    for (const auto& c : kCases) {
        // The elements are left open on purpose of the case: their prosody has to hold for text up
        // to the end of the input.
        const auto pieces = splitMarkup(c.markup + U"a", true);
        std::string trace(c.markup.begin(), c.markup.end());
        // Prosody elements alone produce no piece, so only the "a" remains. The check stops the
        // test before pieces[0] is read from an empty list.
        ASSERT_EQ(pieces.size(), 1u) << trace;
        // The expected factors are rounded to three decimals, as 1.995 for 1.99526, so they are
        // compared within 0.001.
        EXPECT_NEAR(pieces[0].rate, c.rate, 0.001) << trace;
        EXPECT_NEAR(pieces[0].pitch, c.pitch, 0.001) << trace;
        EXPECT_NEAR(pieces[0].volume, c.volume, 0.001) << trace;
    }
}
