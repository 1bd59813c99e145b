// Pages whose own content does what would hide a stamp drawn after it: ends
// in a comment, restores more graphics states than it saves, leaves a string
// or an array open, names null as content. Each ends in stamps that poppler
// and MuPDF both show on a page drawn as before, or in a failure that names
// the page; a page smaller than its stamp is stamped with a warning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

const char kPageText[] = "BT /F1 20 Tf 30 300 Td (PAGETEXT) Tj ET 0 0 1 rg 30 30 100 100 re f";

// One page of 300 x 400 points whose /Contents is `contents`, with the objects
// `more` besides.
std::string one_page(const std::string& contents, const std::vector<PdfObject>& more,
                     const std::string& box = "0 0 300 400") {
    std::vector<PdfObject> objects = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                      {3, 0,
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents " + contents +
                                           " /Resources << /Font << /F1 5 0 R >> >> >>"},
                                      {5, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
    objects.insert(objects.end(), more.begin(), more.end());
    return pdf_with_table(objects);
}

std::string content_page(const std::string& content, bool flate = false) {
    return one_page("4 0 R",
                    {{4, 0, flate ? pdf_stream("/Filter /FlateDecode", deflated(content)) : pdf_stream("", content)}});
}

const std::vector<std::string> kStamps = {"-n",  "all", "-tt", "STAMPMARK", "-tfs", "12", "-tp", "3", "-tl", "1",
                                          "-le", "20",  "-lc", "255",       "-lw",  "4",  "-lp", "5", "-ll", "1"};

// The same stamps underneath the page's content, as they are unless asked otherwise.
const std::vector<std::string> kStampsUnder = {"-n",  "all", "-tt", "STAMPMARK", "-tfs", "12", "-tp", "3",
                                               "-le", "20",  "-lc", "255",       "-lw",  "4",  "-lp", "5"};

// The left half of a page, where its own content lies and no stamp goes.
bool left_halves_equal(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height || a.width == 0) return false;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width / 2; x++)
            for (int c = 0; c < 3; c++)
                if (a.at(x, y)[c] != b.at(x, y)[c]) return false;
    return true;
}

// Red pixels in the lower right quarter: the line stamp on top.
int line_pixels(const Raster& r) {
    int n = 0;
    for (int y = r.height / 2; y < r.height; y++)
        for (int x = r.width / 2; x < r.width; x++) n += is_reddish(r.at(x, y)) ? 1 : 0;
    return n;
}

// Writes pdf to `in` and runs the tool with kStamps on it into `out`.
ToolRun stamped(const std::string& pdf, const std::string& in, const std::string& out) {
    write_file(in, pdf);
    std::vector<std::string> args = {"-i", in, "-o", out};
    args.insert(args.end(), kStamps.begin(), kStamps.end());
    return run_pagestamp(args);
}

// The stamps on top show in both readers, qpdf finds nothing wrong, and the
// page's own content is drawn as before by each reader (by MuPDF alone when
// poppler drew nothing of the input's page, and draws it now).
void expect_shown_on_kept_page(const std::string& pdf, const std::string& label, bool popplerDrewPage = true) {
    SCOPED_TRACE(label);
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    const ToolRun run = stamped(pdf, in, out);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    const std::string poppler = page_text(out, 1), mupdf = mutool_text(out);
    EXPECT_NE(poppler.find("STAMPMARK"), std::string::npos) << poppler;
    EXPECT_NE(mupdf.find("STAMPMARK"), std::string::npos) << mupdf;
    EXPECT_NE(poppler.find("PAGETEXT"), std::string::npos) << poppler;
    EXPECT_NE(mupdf.find("PAGETEXT"), std::string::npos) << mupdf;
    const Raster poppler_out = render_page(out, 1, 36), mupdf_out = render_page_mupdf(out, 1, 36);
    EXPECT_GT(line_pixels(poppler_out), 20) << "poppler draws the line on top";
    EXPECT_GT(line_pixels(mupdf_out), 20) << "MuPDF draws the line on top";
    if (popplerDrewPage) {
        EXPECT_TRUE(left_halves_equal(render_page(in, 1, 36), poppler_out)) << "poppler draws the page as before";
    }
    EXPECT_TRUE(left_halves_equal(render_page_mupdf(in, 1, 36), mupdf_out)) << "MuPDF draws the page as before";
}

// The file fails with the page and the reason named, and nothing is left.
void expect_page_refused(const std::string& pdf, const std::string& reason) {
    SCOPED_TRACE(reason);
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    const ToolRun run = stamped(pdf, in, out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pagestamp: " + in + ": stamping failed: page 1 cannot be stamped: " + reason + "\n");
    EXPECT_EQ(run_command("ls -A " + shell_quote(dir.path())).output, "in.pdf\n");
}

TEST(PageContent, AStampAfterContentEndingInACommentIsShown) {
    expect_shown_on_kept_page(content_page(std::string(kPageText) + " %note"), "plain");
    expect_shown_on_kept_page(content_page(std::string(kPageText) + " %note", true), "compressed");
    expect_shown_on_kept_page(content_page(std::string(kPageText) + "\n%note\r"), "ended comment");
}

TEST(PageContent, StampsAreDrawnInTheFirstStateWhateverTheContentDoesToTheStack) {
    const std::string body = kPageText;
    expect_shown_on_kept_page(content_page("q " + body + " Q Q"), "one restore more");
    expect_shown_on_kept_page(content_page("q " + body + " Q Q Q Q Q", true), "four restores more");
    // Saves left open with the state changed: the stamps are drawn as on any page.
    expect_shown_on_kept_page(content_page(body + " q 0.2 0 0 0.2 0 0 cm 0 1 0 rg q"), "saves left open");
    // Over a content array: the restore in the second stream pops a save of the first.
    expect_shown_on_kept_page(
        one_page("[4 0 R 6 0 R]", {{4, 0, pdf_stream("", "q " + body)}, {6, 0, pdf_stream("", "Q Q")}}), "two streams");
}

// Pages of a longer file, whose content is scanned in threads ahead of the
// stamping, name a few content streams, each on many pages: each page is
// wrapped by what its own streams do, whichever page read them first.
TEST(PageContent, PagesNamingTheSameStreamsAreEachWrappedByThem) {
    const std::string body = kPageText;
    // The streams of each kind of page, and the wrapper its content takes.
    struct Kind {
        std::string contents;
        const char* before;
        const char* after;
    };
    const Kind kinds[] = {{"10 0 R", "\nq q ", "\nQ "},
                          {"11 0 R", "\nq ", "\n) Q "},
                          {"12 0 R", "\nq ", "\nQ "},
                          {"[13 0 R 14 0 R]", "\nq q ", "\nQ "}};
    std::vector<PdfObject> objects = {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                      {5, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                      {10, 0, pdf_stream("/Filter /FlateDecode", deflated("q " + body + " Q Q"))},
                                      {11, 0, pdf_stream("", body + " BT /F1 20 Tf 30 200 Td (open")},
                                      {12, 0, pdf_stream("", body)},
                                      {13, 0, pdf_stream("", "q " + body)},
                                      {14, 0, pdf_stream("", "Q Q")}};
    constexpr int kPages = 40;
    std::string kids;
    for (int k = 0; k < kPages; k++) {
        const int num = 100 + k;
        kids += std::to_string(num) + " 0 R ";
        objects.push_back({num, 0,
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents " + kinds[k % 4].contents +
                               " /Resources << /Font << /F1 5 0 R >> >> >>"});
    }
    objects.push_back({2, 0, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>"});
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf_with_table(objects));
    ToolRun run = run_pagestamp({"-i", in, "-o", out, "-n", "all", "-tt", "STAMPMARK", "-tl", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    // Each page's streams, from qpdf's list of the pages; the data of each
    // stream read once.
    std::istringstream lines(run_command("qpdf --show-pages " + shell_quote(out)).output);
    std::vector<std::vector<int>> streams;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("page ", 0) == 0) streams.emplace_back();
        if (line.rfind("    ", 0) == 0 && !streams.empty()) streams.back().push_back(std::atoi(line.c_str() + 4));
    }
    ASSERT_EQ(streams.size(), size_t(kPages));
    std::map<int, std::string> data;
    auto data_of = [&](int num) -> const std::string& {
        auto known = data.find(num);
        if (known != data.end()) return known->second;
        return data[num] = run_command("qpdf --show-object=" + std::to_string(num) + " --filtered-stream-data " +
                                       shell_quote(out))
                               .output;
    };
    for (int k = 0; k < kPages; k++) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        const Kind& kind = kinds[k % 4];
        const size_t own = kind.contents[0] == '[' ? 2 : 1;
        ASSERT_EQ(streams[size_t(k)].size(), own + 3);
        EXPECT_EQ(data_of(streams[size_t(k)][0]), kind.before);
        EXPECT_EQ(data_of(streams[size_t(k)][own + 1]), kind.after);
    }
    const std::string poppler = run_command("pdftotext " + shell_quote(out) + " -").output;
    size_t shown = 0;
    for (size_t at = poppler.find("STAMPMARK"); at != std::string::npos; at = poppler.find("STAMPMARK", at + 1))
        shown++;
    EXPECT_EQ(shown, size_t(kPages));
}

TEST(PageContent, ContentThatDrawsAfterAnUnmatchedRestoreFailsItsPage) {
    // poppler stops drawing at the restore, MuPDF ignores it: no wrapper
    // shows the page as both did.
    expect_page_refused(content_page("Q " + std::string(kPageText)),
                        "its content restores a graphics state it did not save and draws after that, which readers "
                        "show differently");
}

// With every stamp underneath, nothing follows the page's content, which is
// left as it was, not wrapped: each reader draws it as before (poppler
// stopping at a restore that pops no save of the page's, MuPDF going on),
// and the stamps are drawn before it whatever it does or leaves open.
TEST(PageContent, StampsUnderneathLeaveTheContentAsReadersDrewIt) {
    const std::string body = kPageText;
    const std::pair<const char*, std::string> cases[] = {
        {"a restore before the drawing", "Q " + body},
        {"restores beyond its saves", "q " + body + " Q Q Q"},
        {"saves left open", body + " q 0.2 0 0 0.2 0 0 cm q"},
        {"an open string", body + " BT /F1 20 Tf 30 200 Td (open"},
        {"an open dictionary", body + " /P << /MCID 0"},
        {"a comment", body + " %note"},
        {"an inline image", body + " q 50 0 0 50 30 200 cm BI /W 4 /H 4 /BPC 8 /CS /G ID \x01\x02"},
    };
    for (const auto& [label, content] : cases) {
        for (bool flate : {false, true}) {
            SCOPED_TRACE(std::string(label) + (flate ? ", compressed" : ""));
            TempDir dir;
            const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
            write_file(in, content_page(content, flate));
            std::vector<std::string> args = {"-i", in, "-o", out};
            args.insert(args.end(), kStampsUnder.begin(), kStampsUnder.end());
            ToolRun run = run_pagestamp(args);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            // qpdf warns of content that ends inside a token as it did in the input.
            EXPECT_EQ(qpdf_check(out).status, qpdf_check(in).status) << qpdf_check(out).output;
            const std::string poppler = page_text(out, 1), mupdf = mutool_text(out);
            EXPECT_NE(poppler.find("STAMPMARK"), std::string::npos) << poppler;
            EXPECT_NE(mupdf.find("STAMPMARK"), std::string::npos) << mupdf;
            EXPECT_EQ(page_text(in, 1).find("PAGETEXT") != std::string::npos,
                      poppler.find("PAGETEXT") != std::string::npos)
                << poppler;
            EXPECT_NE(mupdf.find("PAGETEXT"), std::string::npos) << mupdf;
            const Raster poppler_out = render_page(out, 1, 36), mupdf_out = render_page_mupdf(out, 1, 36);
            EXPECT_GT(line_pixels(poppler_out), 20) << "poppler draws the line";
            EXPECT_GT(line_pixels(mupdf_out), 20) << "MuPDF draws the line";
            EXPECT_TRUE(left_halves_equal(render_page(in, 1, 36), poppler_out)) << "poppler draws the page as before";
            EXPECT_TRUE(left_halves_equal(render_page_mupdf(in, 1, 36), mupdf_out)) << "MuPDF draws the page as before";
        }
    }
}

TEST(PageContent, WhatTheContentLeavesOpenIsClosedBeforeTheStamps) {
    const std::string body = std::string(kPageText) + " BT /F1 20 Tf 30 200 Td ";
    const std::pair<const char*, std::string> cases[] = {
        {"a string", "(open"},
        {"a nested string", "(op(en"},
        {"a backslash in a string", "(open\\"},
        {"a hex string", "<41"},
        {"an array", "[(open) 10"},
        {"a string in an array", "[(open"},
        {"a dictionary", "ET /P << /MCID 0"},
        {"a key without its value", "ET /P << /MCID"},
    };
    for (const auto& [label, tail] : cases) {
        expect_shown_on_kept_page(content_page(body + tail), label);
        expect_shown_on_kept_page(content_page(body + tail, true), std::string(label) + ", compressed");
    }
}

TEST(PageContent, ContentEndingInsideAnInlineImageFailsItsPage) {
    const std::string body = std::string(kPageText) + " q 50 0 0 50 150 150 cm BI /W 4 /H 4 /BPC 8 /CS /G ";
    expect_page_refused(content_page(body + "ID \x01\x02\x03"), "its content ends inside an inline image");
    expect_page_refused(content_page(body), "its content ends inside an inline image");
}

TEST(PageContent, NullContentEntriesAreDropped) {
    const PdfObject text{4, 0, pdf_stream("", kPageText)};
    // poppler draws nothing of a page whose content array holds what is no stream.
    expect_shown_on_kept_page(one_page("[6 0 R 4 0 R]", {text, {6, 0, "null"}}), "null in the array", false);
    expect_shown_on_kept_page(one_page("[4 0 R 7 0 R null]", {text}), "a missing object and null", false);
    // A blank page whose only content is null.
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, one_page("6 0 R", {{6, 0, "null"}}));
    ASSERT_EQ(qpdf_check(in).status, 0) << qpdf_check(in).output;
    expect_stamped(in, out, {"-n", "all", "-tt", "STAMPMARK", "-tl", "1"});
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    EXPECT_NE(page_text(out, 1).find("STAMPMARK"), std::string::npos);
    EXPECT_NE(mutool_text(out).find("STAMPMARK"), std::string::npos);
}

TEST(PageContent, AContentStreamPopplerCannotReadIsRewrittenOrFailsItsPage) {
    const std::string data = kPageText;
    // A /Length naming the stream itself: the rewritten copy gives it its length.
    expect_shown_on_kept_page(one_page("4 0 R", {{4, 0, "<< /Length 4 0 R >>\nstream\n" + data + "\nendstream"}}),
                              "a /Length naming the stream");
    // A negative /Length: poppler reads no stream, MuPDF reads the data.
    expect_page_refused(one_page("4 0 R", {{4, 0, "<< /Length -1 >>\nstream\n" + data + "\nendstream"}}),
                        "its content stream (object 4) has a negative /Length, which some readers cannot read at all");
}

TEST(PageContent, AStampLargerThanThePageIsDrawnWithAWarning) {
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_file(in, pdf_with_table({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                                   {2, 0, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R 7 0 R] /Count 4 >>"},
                                   {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5 5] >>"},
                                   {4, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 3.84 3.84] >>"},
                                   {6, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>"},
                                   {7, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5 5] >>"}}));
    ToolRun run = run_pagestamp({"-i", in, "-o", out, "-n", "all", "-tt", "TOOLARGE", "-le", "50"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "pagestamp: " + in +
                           ": warning: stamp 1 (-tt) on pages 1-2, 4: it is larger than the page and runs off it "
                           "(drawn as placed)\n");
    EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
    EXPECT_NE(page_text(out, 3).find("TOOLARGE"), std::string::npos);
}

}  // namespace
