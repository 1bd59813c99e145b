// What readers showed in an input stays in its stamped copy, on the update
// and the rewrite path: an outline whose destinations lie under a second page
// tree, names written as the input's version reads them, the file's
// permanent identifier, objects only the trailer reaches, annotations held in
// a dictionary, and an update that survives a reader rebuilding the table.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

int qpdf_warnings(const std::string& path) {
    return occurrences(run_command("qpdf --check " + shell_quote(path)).output, "WARNING");
}

void stamp(const std::string& in, const std::string& out, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-i", in, "-o", out, "-n", "all", "-tt", "STAMPMARK"};
    args.insert(args.end(), more.begin(), more.end());
    ToolRun run = run_pagestamp(args);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.err, "");
}

// Every page shows its own text and the stamp, to poppler and to MuPDF.
void expect_pages_stamped(const std::string& out, const std::vector<std::string>& texts) {
    ASSERT_EQ(pdf_page_count(out), int(texts.size()));
    for (size_t i = 0; i < texts.size(); i++) {
        const std::string shown = page_text(out, int(i) + 1);
        EXPECT_NE(shown.find(texts[i]), std::string::npos) << "page " << i + 1 << ": " << shown;
        EXPECT_NE(shown.find("STAMPMARK"), std::string::npos) << "page " << i + 1 << ": " << shown;
    }
    const std::string mupdf = mutool_text(out);
    EXPECT_EQ(occurrences(mupdf, "STAMPMARK"), int(texts.size())) << mupdf;
    for (const std::string& text : texts) EXPECT_NE(mupdf.find(text), std::string::npos) << mupdf;
}

bool starts_with(const std::string& bytes, const std::string& prefix) {
    return bytes.compare(0, prefix.size(), prefix) == 0;
}

// An outline naming a page that lies under a second /Pages node, one the
// catalog's tree does not reach (as n-up and booklet tools leave behind):
// MuPDF finds a destination's page through its /Parent chain and refuses the
// whole outline when a parent does not list its kid. The copy keeps that
// node with its /Kids, so the outline loads as it did; a page outside the
// tree whose /Parent does not list it loses that /Parent.
TEST(CopyKeeps, AnOutlineNamingAPageOutsideThePageTreeLoads) {
    const struct {
        const char* name;
        std::vector<PdfObject> outside;
        bool input_loads;
    } cases[] = {
        {"under a second tree",
         {{40, 0, text_page(42, "", 41)}, {41, 0, "<< /Type /Pages /Kids [40 0 R] /Count 1 >>"}},
         true},
        {"under a parent that does not list it", {{40, 0, text_page(42, "", 2)}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PdfObject> objects = two_text_pages();
        objects[0].text = "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>";
        objects.push_back({5, 0, "<< /Type /Outlines /First 6 0 R /Last 8 0 R /Count 3 >>"});
        objects.push_back({6, 0, "<< /Title (One) /Parent 5 0 R /Next 7 0 R /Dest [10 0 R /Fit] >>"});
        objects.push_back({7, 0, "<< /Title (Outside) /Parent 5 0 R /Prev 6 0 R /Next 8 0 R /Dest [40 0 R /Fit] >>"});
        objects.push_back({8, 0, "<< /Title (Two) /Parent 5 0 R /Prev 7 0 R /Dest [11 0 R /Fit] >>"});
        objects.insert(objects.end(), c.outside.begin(), c.outside.end());
        objects.push_back({42, 0, content_showing("Other page")});
        TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, pdf_with_xref_stream(objects));
        const std::string outline = run_command("mutool show " + shell_quote(in) + " outline 2>&1").output;
        ASSERT_EQ(occurrences(outline, "\"Outside\""), c.input_loads ? 1 : 0) << outline;
        stamp(in, out);
        const std::string copied = run_command("mutool show " + shell_quote(out) + " outline 2>&1").output;
        if (c.input_loads) {
            EXPECT_EQ(copied, outline);
        }
        EXPECT_EQ(occurrences(copied, "\"Outside\""), 1) << copied;
        EXPECT_EQ(occurrences(copied, "\"Two\"\t#page=2"), 1) << copied;
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        expect_pages_stamped(out, {"Page one", "Page two"});
    }
}

// Table entries that end in CR LF without a blank: poppler reads the table,
// qpdf rebuilds it by looking for objects at the start of each line. The
// update keeps each of its objects on a line of its own and writes its
// content streams with direct lengths, so that a copy qpdf writes from the
// stamped file still holds the stamps, and qpdf sees nothing wrong beyond
// what it saw in the input.
TEST(CopyKeeps, AnUpdateSurvivesAReaderThatRebuildsTheTable) {
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf"), copy = dir.file("copy.pdf");
    std::string input = pdf_with_table(two_text_pages());
    for (size_t at = input.find(" n \n"); at != std::string::npos; at = input.find(" n \n", at))
        input.replace(at, 4, "n\r\n");
    write_file(in, input);
    ASSERT_NE(run_command("qpdf --check " + shell_quote(in)).output.find("reconstruct"), std::string::npos);
    for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"-tcw", "https://example.com/s"}}) {
        SCOPED_TRACE(more.empty() ? "text" : "text and link");
        stamp(in, out, more);
        const std::string bytes = read_file(out);
        ASSERT_TRUE(starts_with(bytes, input)) << "not an update of the input";
        const std::string update = bytes.substr(input.size());
        EXPECT_FALSE(std::regex_search(update, std::regex("/Length [0-9]+ [0-9]+ R"))) << update;
        EXPECT_EQ(qpdf_warnings(out), qpdf_warnings(in));
        expect_pages_stamped(out, {"Page one", "Page two"});
        const CommandResult written = run_command("qpdf " + shell_quote(out) + " " + shell_quote(copy));
        ASSERT_NE(written.status, 2) << written.output;
        expect_pages_stamped(copy, {"Page one", "Page two"});
        if (!more.empty()) {
            EXPECT_EQ(url_lines(copy).size(), 2u);
        }
    }
}

}  // namespace

// The first file identifier is permanent: a copy keeps it on the update and
// the rewrite path alike (the second identifier may change with the file).
// Keys of the trailer that PDF does not define are kept in the stamped
// file's trailer, with what they refer to, as qpdf keeps them.
TEST(CopyKeeps, ThePermanentIdentifierAndPrivateTrailerKeysStay) {
    std::vector<PdfObject> objects = two_text_pages();
    objects.push_back({30, 0, "<< /Private (kept) /Next 31 0 R >>"});
    objects.push_back({31, 0, pdf_stream("/Type /Data", "application data")});
    const std::string trailer =
        "/ID [<00112233445566778899AABBCCDDEEFF> <FFEEDDCCBBAA99887766554433221100>] /AppData 30 0 R /AppFlag true";
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "rewrite path" : "update path");
        TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, stream ? pdf_with_xref_stream(objects, trailer) : pdf_with_table(objects, trailer));
        stamp(in, out);
        const std::vector<std::string> ids = trailer_ids(read_file(out));
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_EQ(ids[0], std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
        const std::string shown = run_command("qpdf --show-object=trailer " + shell_quote(out)).output;
        EXPECT_NE(shown.find("/AppFlag true"), std::string::npos) << shown;
        const std::string data =
            run_command("mutool show -b " + shell_quote(out) + " trailer/AppData/Next 2>&1").output;
        EXPECT_EQ(data, "application data");
        EXPECT_EQ(run_command("mutool show " + shell_quote(out) + " trailer/AppData/Private 2>&1").output, "(kept)\n");
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        expect_pages_stamped(out, {"Page one", "Page two"});
    }
}

// A page whose /Annots is one annotation dictionary (written in place or referred to) rather than an
// array: some poppler releases (Debian's 22.12.0-2+deb12u3, not +deb12u2) drop the whole page, stamps
// included. Each page written anew holds an array with that annotation, with or without a link added, on
// both paths, and both readers draw it.
TEST(CopyKeeps, AnAnnotationDictionaryInPlaceOfTheArrayBecomesAnArray) {
    const char kSquare[] = "<< /Type /Annot /Subtype /Square /Rect [20 20 120 120] /C [1 0 0] /IC [1 0 0] >>";
    for (bool referred : {false, true}) {
        for (bool stream : {false, true}) {
            for (bool link : {false, true}) {
                SCOPED_TRACE(std::string(referred ? "referred to" : "in place") +
                             (stream ? ", rewrite path" : ", update path") + (link ? ", with a link" : ""));
                std::vector<PdfObject> objects = two_text_pages();
                objects[3].text = text_page(20, std::string("/Annots ") + (referred ? "30 0 R" : kSquare));
                objects.push_back({30, 0, kSquare});
                TempDir dir;
                const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
                write_file(in, stream ? pdf_with_xref_stream(objects) : pdf_with_table(objects));
                std::vector<std::string> more;
                if (link) more = {"-tcw", "https://example.com/s"};
                stamp(in, out, more);
                expect_pages_stamped(out, {"Page one", "Page two"});
                EXPECT_EQ(url_lines(out).size(), link ? 2u : 0u);
                EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
                for (const Raster& page : {render_page(out, 1, 36), render_page_mupdf(out, 1, 36)}) {
                    const PixelBox red = find_pixels(page, is_reddish);
                    EXPECT_GT(red.count, 100) << to_string(red);
                }
            }
        }
    }
}

// A content stream whose table entry is marked free: poppler rebuilds the
// table and draws it, qpdf and MuPDF take the reference as null. The copy
// follows poppler, through which the tool reads: the file is rewritten from
// the rebuilt table and every reader draws that content. A free entry whose
// object the file does not hold is null to every reader, and the update
// leaves it out.
TEST(CopyKeeps, AContentStreamUnderAFreeEntryFollowsPoppler) {
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "the file holds the object" : "the file does not hold it");
        std::vector<PdfObject> objects = two_text_pages();
        if (!held) objects.back() = {22, 0, "<< >>"};
        std::string input = pdf_with_table(objects);
        // The entry of object 21 in the one table, from object 0 on.
        const size_t entry = input.find('\n', input.rfind("\nxref\n") + 6) + 1 + 21 * 20;
        input.replace(entry, 19, "0000000000 00001 f ");
        TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        write_file(in, input);
        EXPECT_EQ(page_text(in, 2).find("Page two") != std::string::npos, held);
        EXPECT_EQ(mutool_text(in).find("Page two"), std::string::npos);
        stamp(in, out);
        EXPECT_EQ(starts_with(read_file(out), input), !held) << "an update only where readers agree";
        EXPECT_EQ(qpdf_check(out).status, 0) << qpdf_check(out).output;
        EXPECT_EQ(mutool_text(out).find("Page two") != std::string::npos, held);
        expect_pages_stamped(out, {"Page one", held ? "Page two" : ""});
    }
}

// A file of PDF 1.0 names a form "Fm#1": '#' is an ordinary character of a
// name before PDF 1.2, and qpdf and MuPDF read the name with its reference,
// while poppler takes "#1" and the blank after it as an escape. The names the
// tool writes back keep their bytes on both paths (the rewritten copy keeps
// the version), so MuPDF still draws the form, also after an image joins the
// page's /XObject dictionary, and poppler reads the page as it did.
TEST(CopyKeeps, NamesWithHashInAPdf10FileKeepTheirObjects) {
    std::vector<PdfObject> objects = two_text_pages();
    objects[3].text =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 20 0 R /Resources << /Font << /F1 3 0 R >> "
        "/XObject << /Fm#1 5 0 R >> >> >>";
    objects.push_back({5, 0,
                       pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 400] /Resources << /Font << /F1 3 0 "
                                  "R >> >>",
                                  "BT /F1 20 Tf 30 200 Td (Form text) Tj ET")});
    objects[5].text = pdf_stream("", "BT /F1 20 Tf 30 300 Td (Page one) Tj ET /Fm#1 Do");
    TempDir dir;
    const std::string image = dir.file("mark.png");
    write_test_image(image, 40, 20, "red");
    for (bool stream : {false, true}) {
        for (bool with_image : {false, true}) {
            SCOPED_TRACE(std::string(stream ? "rewrite path" : "update path") + (with_image ? ", image" : ""));
            const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
            std::string input = stream ? pdf_with_xref_stream(objects) : pdf_with_table(objects);
            input.replace(0, 8, "%PDF-1.0");
            write_file(in, input);
            ASSERT_NE(mutool_text(in).find("Form text"), std::string::npos);
            std::vector<std::string> more;
            if (with_image) more = {"-mi", image, "-ms", "40x20", "-mp", "5"};
            stamp(in, out, more);
            const std::string bytes = read_file(out);
            EXPECT_TRUE(starts_with(bytes, "%PDF-1.0"));
            EXPECT_NE(bytes.rfind("/XObject << /Fm#1 "), bytes.find("/XObject << /Fm#1 ")) << "not written back";
            EXPECT_NE(mutool_text(out).find("Form text"), std::string::npos) << mutool_text(out);
            EXPECT_EQ(page_text(out, 1).find("Form text") != std::string::npos,
                      page_text(in, 1).find("Form text") != std::string::npos);
            EXPECT_EQ(qpdf_warnings(out), qpdf_warnings(in));
            EXPECT_EQ(listed_images(out).size(), with_image ? 2u : 0u);
            expect_pages_stamped(out, {"Page one", "Page two"});
        }
    }
}
