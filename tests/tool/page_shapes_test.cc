// Pages of unusual shape: no /Contents, a single content stream, streams and
// resources shared by two pages, resources and rotation inherited from the
// page tree. Every page gets its text and image stamp and keeps its own text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/fixtures.h"
#include "support/tool.h"

namespace {

// A PDF of these objects (object 1 first), made whole by qpdf, which writes
// the cross-reference table.
std::string make_pdf(const TempDir& dir, const std::string& name, const std::vector<std::string>& objects) {
    std::string text = "%PDF-1.4\n";
    for (size_t i = 0; i < objects.size(); i++) text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    text += "trailer\n<< /Root 1 0 R /Size " + std::to_string(objects.size() + 1) + " >>\n%%EOF\n";
    std::string raw = dir.file(name + ".raw");
    write_file(raw, text);
    std::string pdf = dir.file(name + ".pdf");
    run_command("qpdf --object-streams=disable " + shell_quote(raw) + " " + shell_quote(pdf));
    return pdf;
}

std::string stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

const char kBody[] = "BT /F1 12 Tf 40 40 Td (BODYTEXT) Tj ET";

TEST(PageShapes, EveryShapeTakesItsStampsAndKeepsItsContent) {
    TempDir dir;
    std::string input = make_pdf(
        dir, "shapes",
        {
            "<< /Type /Catalog /Pages 2 0 R >>",
            // Resources and a rotation of -90 inherited by every page that has none.
            "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 /Resources 9 0 R /Rotate -90 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 0 >>",                  // no content
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 8 0 R /Rotate 0 >>",  // one stream
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents [8 0 R] /Resources 9 0 R >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 8 0 R /Resources 9 0 R /Rotate 0 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 8 0 R "
            "/Resources << /Font 10 0 R /ProcSet [/PDF /Text] >> /Rotate 180 >>",
            stream(kBody),
            "<< /Font 10 0 R >>",
            "<< /F1 11 0 R >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        });
    ASSERT_EQ(0, qpdf_check(input).status) << qpdf_check(input).output;
    ASSERT_EQ(5, pdf_page_count(input));
    std::string image = dir.file("logo.png");
    write_test_image(image, 30, 30, "blue");

    std::string output = dir.file("out.pdf");
    ToolRun run =
        run_pagestamp({"-i",  input, "-o",  output,    "-n",  "all", "-tt", "STAMPMARK", "-tff", "fcb", "-tp", "2",
                       "-tl", "1",   "-tt", "PAGE\\p", "-tp", "7",   "-mi", image,       "-mp",  "5",   "-ml", "1"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", check_conformance(input, output, "", true));

    std::vector<PageWords> words = word_boxes(output);
    std::vector<PageBoxes> boxes = page_boxes(output);
    ASSERT_EQ(5u, words.size());
    for (int p = 1; p <= 5; p++) {
        std::string text = page_text(output, p);
        EXPECT_NE(std::string::npos, text.find("STAMPMARK")) << "page " << p << ": " << text;
        EXPECT_NE(std::string::npos, text.find("PAGE" + std::to_string(p))) << "page " << p << ": " << text;
        bool has_body = p != 1;
        EXPECT_EQ(has_body, text.find("BODYTEXT") != std::string::npos) << "page " << p << ": " << text;
        // Upright at the top centre of the page as shown.
        ShownRect crop = shown_crop_box(boxes[size_t(p - 1)]);
        ShownRect mark = words_box(words[size_t(p - 1)], "STAMPMARK");
        EXPECT_NEAR(crop.centre_x(), mark.centre_x(), 3) << "page " << p << " rot " << boxes[size_t(p - 1)].rotate;
        EXPECT_GT(mark.x1 - mark.x0, mark.y1 - mark.y0) << "page " << p;
        EXPECT_LT(mark.y0 - crop.y0, 10) << "page " << p;
    }
    CommandResult images = run_command("pdfimages -list " + shell_quote(output));
    int count = 0;
    for (size_t at = images.output.find(" jpeg "); at != std::string::npos; at = images.output.find(" jpeg ", at + 1))
        count++;
    EXPECT_EQ(5, count) << images.output;
}

}  // namespace
