// The content scan: saves and restores counted as a reader's interpreter
// meets them, and what the content leaves open at its end, with the text
// that closes it.
#include "stamping/content_scan.h"

#include <gtest/gtest.h>

#include <string>

using stamping::ContentFacts;
using stamping::ContentOpen;
using stamping::ContentScan;

namespace {

// Feeds the whole content in one call and returns what finish() reports; the byte-wise helper
// below must give the same facts, so each table row checks that the result does not depend on
// where pieces split.
ContentFacts scanned(const std::string& content) {
    ContentScan scan;
    scan.feed(content.data(), content.size());
    return scan.finish();
}

// The same content fed one byte at a time: a piece may end anywhere.
ContentFacts scannedByteWise(const std::string& content) {
    ContentScan scan;
    // Each feed call gets exactly one byte, so every word, string, comment and inline image in a
    // row is cut across calls.
    for (char c : content) scan.feed(&c, 1);
    return scan.finish();
}

// One row of the table: the content and the facts finish() must report for it. `balance` is saves
// minus restores, so "q q" gives 2 and "q ... Q Q" gives -1; `unmatched` counts only restores met
// with no save open, so "Q q Q" would count one.
struct Case {
    const char* label;
    std::string content;
    int64_t unmatched;
    int64_t balance;
    // True only when something is painted after an unmatched restore: "Q 0 0 10 10 re f" sets it,
    // while "Q 1 0 0 rg" only changes state and leaves it false.
    bool paintsAfter;
    ContentOpen open;
    // Empty unless `open` is closable; then the text closes the open containers innermost first,
    // each followed by a space, so "[(a" gives ") ] ", and a dictionary key still waiting for its
    // value gets "null" before ">>".
    const char* closers;
};

TEST(ContentScan, CountsSavesAndRestoresAndTellsWhatIsLeftOpen) {
    // In the rows that end in balance, a q or Q counts only as a word of its own outside strings,
    // names, arrays and comments; inline image data between ID and EI is skipped even when it
    // holds Q, "(" or a zero byte.
    const Case cases[] = {
        {"balanced", "q 1 0 0 rg 0 0 10 10 re f Q", 0, 0, false, ContentOpen::nothing, ""},
        {"one restore more at the end", "q 0 0 10 10 re f Q Q", 1, -1, false, ContentOpen::nothing, ""},
        {"four restores more", "q BT (x) Tj ET Q Q Q Q Q", 4, -4, false, ContentOpen::nothing, ""},
        {"a restore first, drawing after", "Q 0 0 10 10 re f", 1, -1, true, ContentOpen::nothing, ""},
        {"a restore first, only state after", "Q 1 0 0 rg", 1, -1, false, ContentOpen::nothing, ""},
        {"saves left open", "q q 2 0 0 2 0 0 cm", 0, 2, false, ContentOpen::nothing, ""},
        {"operators glued to delimiters", "q[(a)]TJ Q/F1 9 Tf", 0, 0, false, ContentOpen::nothing, ""},
        {"words that only look like q", "qq Qs (q Q) <51> /Q [Q] %Q\n", 0, 0, false, ContentOpen::nothing, ""},
        {"a restore at the very end, unended", "q Q Q", 1, -1, false, ContentOpen::nothing, ""},
        {"a comment left open", "q Q %note", 0, 0, false, ContentOpen::nothing, ""},
        {"a string", "BT (open", 0, 0, false, ContentOpen::closable, ") "},
        {"a nested string", "BT (op(en", 0, 0, false, ContentOpen::closable, ")) "},
        {"an escaped parenthesis", "BT (a\\)b", 0, 0, false, ContentOpen::closable, ") "},
        {"a backslash at the end", "BT (open\\", 0, 0, false, ContentOpen::closable, ") "},
        {"a hex string", "BT <41", 0, 0, false, ContentOpen::closable, "> "},
        {"a lone <", "BT <", 0, 0, false, ContentOpen::closable, "> "},
        {"an array", "[(a) 10", 0, 0, false, ContentOpen::closable, "] "},
        {"a string in an array", "[(a", 0, 0, false, ContentOpen::closable, ") ] "},
        {"a dictionary", "/P << /MCID 0", 0, 0, false, ContentOpen::closable, ">> "},
        {"a key without its value", "/P << /MCID", 0, 0, false, ContentOpen::closable, "null >> "},
        {"a string as a key's value", "/P << /A (x", 0, 0, false, ContentOpen::closable, ") >> "},
        {"nested", "[<< /A [1 <<", 0, 0, false, ContentOpen::closable, ">> ] >> ] "},
        {"closed containers", "/P << /A [1 2] /B << /C 3 >> >> BDC EMC", 0, 0, false, ContentOpen::nothing, ""},
        {"an inline image's dictionary", "BI /W 2 /H 2", 0, 0, false, ContentOpen::inlineImage, ""},
        {"inline image data cut short", "BI /W 4 /H 4 /BPC 8 /CS /G ID \x01\x02", 0, 0, false, ContentOpen::inlineImage,
         ""},
        {"an inline image whose data holds Q and (",
         std::string("q BI /W 4 /H 1 /BPC 8 /CS /G ID Q(") + '\0' + ") EI Q", 0, 0, false, ContentOpen::nothing, ""},
        {"a filtered inline image ended by EI", "q BI /W 9 /H 9 /F /AHx ID 0a1b2c> EI Q", 0, 0, false,
         ContentOpen::nothing, ""},
        {"an inline image at the very end", "BI /W 1 /H 1 /CS /G ID x EI", 0, 0, false, ContentOpen::nothing, ""},
    };
    // Each row runs twice, whole and byte by byte, and the trace label names the run that failed.
    for (const Case& c : cases) {
        for (bool byteWise : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (byteWise ? " (byte by byte)" : ""));
            const ContentFacts facts = byteWise ? scannedByteWise(c.content) : scanned(c.content);
            EXPECT_EQ(facts.unmatchedRestores, c.unmatched);
            EXPECT_EQ(facts.balance, c.balance);
            EXPECT_EQ(facts.paintsAfterUnmatchedRestore, c.paintsAfter);
            // The enum is compared as int so that a failure prints a number.
            EXPECT_EQ(int(facts.open), int(c.open));
            EXPECT_EQ(facts.closers, c.closers);
        }
    }
}

// Each piece is followed by endStream(), as if the content came in four streams. Trace: "(a" is
// closed by "b)" in the next stream; "f" and "Q" stay two words; in the third piece the first Q
// matches the q and the second is unmatched; "%x" runs on into the fourth stream and swallows its
// "Q", so unmatched is 1 and balance -1.
TEST(ContentScan, AWordEndsWithItsStreamAndAStringGoesOn) {
    // Readers end a word where a stream ends ("f" and "Q" are two words),
    // while a string or a comment reads on into the next stream.
    ContentScan scan;
    for (const char* piece : {"q 0 0 1 rg (a", "b) Tj 0 0 9 9 re f", "Q Q %x", "Q\n"}) {
        scan.feed(piece, std::string(piece).size());
        scan.endStream();
    }
    const ContentFacts facts = scan.finish();
    EXPECT_EQ(facts.unmatchedRestores, 1);
    EXPECT_EQ(facts.balance, -1);
    EXPECT_EQ(facts.open, ContentOpen::nothing);
}

// Nesting this deep is reported as tooDeep rather than given closers; the same 600 brackets closed
// again leave nothing open, and 5001 nested "(" are tooDeep as well.
TEST(ContentScan, NestingBeyondWhatReadersParseIsNotClosed) {
    EXPECT_EQ(scanned(std::string(600, '[')).open, ContentOpen::tooDeep);
    EXPECT_EQ(scanned(std::string(600, '[') + std::string(600, ']')).open, ContentOpen::nothing);
    EXPECT_EQ(scanned("(" + std::string(5000, '(')).open, ContentOpen::tooDeep);
}

}  // namespace
