// The content scan over a page's decoded content streams (the input split at
// NUL bytes, each piece a stream). Fed whole or a byte at a time it finds the
// same; what it says is open is closed by the text it gives for that; and
// its counts agree with one another.
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "stamping/content_scan.h"

namespace {

using stamping::ContentFacts;
using stamping::ContentOpen;
using stamping::ContentScan;

std::vector<std::string_view> streams(std::string_view data) {
    std::vector<std::string_view> pieces;
    for (size_t at = 0;;) {
        const size_t end = data.find('\0', at);
        pieces.push_back(data.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return pieces;
        at = end + 1;
    }
}

void feedAll(ContentScan& scan, const std::vector<std::string_view>& pieces, bool byteWise) {
    for (size_t k = 0; k < pieces.size(); k++) {
        if (k > 0) scan.endStream();
        if (!byteWise) {
            scan.feed(pieces[k].data(), pieces[k].size());
            continue;
        }
        for (char c : pieces[k]) scan.feed(&c, 1);
    }
}

std::vector<std::string> seeds() {
    return {"q 1 0 0 rg 0 0 9 9 re f Q Q", std::string("BT /F1 9 Tf (a(b\\) Tj ET") + '\0' + "Q Q [<< /A (x",
            "BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI Q %end", "Q 0 0 1 1 re f <41 /P << /MCID"};
}

void run(std::string_view data) {
    const std::vector<std::string_view> pieces = streams(data);
    ContentScan whole, byBytes;
    feedAll(whole, pieces, false);
    feedAll(byBytes, pieces, true);
    ContentScan closed;
    feedAll(closed, pieces, false);
    const ContentFacts facts = whole.finish(), again = byBytes.finish();
    fuzz::check(facts.unmatchedRestores == again.unmatchedRestores && facts.balance == again.balance &&
                    facts.paintsAfterUnmatchedRestore == again.paintsAfterUnmatchedRestore &&
                    facts.open == again.open && facts.closers == again.closers,
                "a scan fed byte by byte finds otherwise");
    fuzz::check(facts.unmatchedRestores >= 0 && facts.unmatchedRestores >= -facts.balance,
                "more restores unmatched at the end than at the most");
    fuzz::check((facts.open == ContentOpen::closable) == !facts.closers.empty(), "closers without anything open");
    if (facts.open != ContentOpen::closable) return;
    const std::string after = "\n" + facts.closers;
    closed.endStream();
    closed.feed(after.data(), after.size());
    const ContentFacts then = closed.finish();
    fuzz::check(then.open == ContentOpen::nothing, "the closers leave something open: " + facts.closers);
}

}  // namespace

FUZZ_TARGET(content_scan, seeds, run)
