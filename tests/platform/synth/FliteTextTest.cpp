/*
 * Checks how marked-up text is cut into pieces for speaking and how plain text is cut into
 * utterances. Each markup case runs through splitMarkup, and describe flattens the pieces into one
 * string that is compared with the expected one. Positions in those strings are offsets from 1
 * into the input with its markup, so a tag in front of a text moves its position on. The utterance
 * test looks at the ranges directly.
 */
#include "platform/synth/flite/FliteText.h"

#include <gtest/gtest.h>

using namespace talvira::flitetext;

namespace {

// A text prints as [text@position] with the position of its first character, and prosody is added
// when a factor differs from 1.0. Factors print as truncated percentages, so a rate of 0.75 gives
// r75.
std::string describe(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& p : pieces) {
        switch (p.kind) {
        case Piece::Kind::Text:
            out += "[";
            // The loop takes one step past the last character so that a mark at the very end of
            // the text still prints. The index m moves forward and is never reset, so the marks
            // must be sorted by their place.
            for (std::size_t i = 0, m = 0; i <= p.text.size(); ++i) {
                for (; m < p.marks.size() && p.marks[m].at == i; ++m)
                    out += "{mark " + p.marks[m].name + "}";
                if (i < p.text.size())
                    out += p.text[i] < 0x80 ? static_cast<char>(p.text[i]) : '?';
            }
            out += "@" + std::to_string(p.position.empty() ? 0 : p.position.front());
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
            out += "{break " + std::to_string(p.milliseconds) + "}";
            break;
        case Piece::Kind::Voice:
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
    const struct {
        const char* input;
        const char* pieces;
    } kCases[] = {
        // Marks between texts spoken alike stay inside the one text.
        {"<speak>a<mark name=\"x &amp; y\"/>b</speak>", "[a{mark x & y}b@8]"},
        {"<mark name=\"0\"/>a <mark name=\"1\"/><mark name=\"2\"/> b<mark name=\"3\"/><break/>c"
         "<mark name=\"4\"/><prosody rate=\"slow\">d</prosody><mark name=\"5\"/>",
         "{mark 0}[a {mark 1}{mark 2} b@17]{mark 3}[c@77]{mark 4}[d@115 r75 p100 v100]{mark 5}"},
        {"<s>a &lt;b&#x263A;</s>", "[a <b?@4]"},
        {"a<break time=\"1.5s\"/>b<break time=\"20ms\"/>", "[a@1]{break 1500}[b@22]{break 20}"},
        {"<prosody rate=\"300%\" pitch=\"-10%\" volume=\"50\">a</prosody>b",
         "[a@47 r300 p90 v50][b@58]"},
        {"<audio src=\"f.wav\">alt text</audio>after", "{audio f.wav}[after@36]"},
        {"<!-- <mark name=\"no\"/> -->a<?pi?>&bogus;", "[a&bogus;@27]"},
        {"unclosed <tag", "[unclosed @1]"},
        {"<voice name=\"rms\">a<voice>b</voice></voice>c",
         "{voice rms}[a@19]{voice rms}[b@27]{voice rms}{voice }[c@44]"},
    };
    for (const auto& c : kCases) {
        std::u32string input;
        // The inputs are ASCII, so one byte is one code point and the expected positions can be
        // counted in the literal.
        for (const char* p = c.input; *p; ++p)
            input.push_back(static_cast<unsigned char>(*p));
        EXPECT_EQ(describe(splitMarkup(input, true)), c.pieces) << c.input;
    }
    // Without markup, tags and entities stay as plain characters in a single piece.
    EXPECT_EQ(describe(splitMarkup(U"<b>&amp;", false)), "[<b>&amp;@1]");
}

TEST(FliteText, UtterancesEndAtSentencesAndLongRunsBreakAtASpace) {
    const std::u32string text = U"One two. Three?  Four\nfive";
    const auto parts = utterances(text, true);
    ASSERT_EQ(parts.size(), 3u);
    // The space between two sentences opens the later one. The newline before "five" ends nothing,
    // or there would be four parts.
    EXPECT_EQ(text.substr(parts[1].begin, parts[1].end - parts[1].begin), U" Three?");
    EXPECT_TRUE(parts[1].startsSentence);
    // 200 times five characters make 1000 without a sentence end, so the limit of 250 has to cut
    // them.
    std::u32string run;
    for (int i = 0; i < 200; ++i)
        run += U"word ";
    for (const Utterance& u : utterances(run, false)) {
        EXPECT_LE(u.end - u.begin, 250u);
        EXPECT_FALSE(u.startsSentence);
    }
}
