// Signed inputs: a signature covers the bytes of the file as signed, so an
// incremental update keeps it valid for the signed revision, and a rewritten
// file never could. A signed file that cannot take an update fails instead.
// The fixtures are signed here with a throwaway key through OpenSSL (a
// detached PKCS#7 signature), and judged by pdfsig.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/made_inputs.h"
#include "support/tool.h"

namespace {

const char kStamp[] = "SIGNEDMARK";
// Room for the signature's hex digits and for the byte range's four numbers.
const size_t kContentsDigits = 8192;
const size_t kByteRangeRoom = 48;

// A one-page file with a signature field: `field` is the field's own
// entries, its /V the signature dictionary 6 0 R, whose byte range and
// contents are placeholders to fill.
std::vector<PdfObject> signable(const std::string& fields, const std::vector<PdfObject>& more) {
    std::vector<PdfObject> objects = {
        {1, 0, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] /SigFlags 3 >> >>"},
        {2, 0, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>"},
        {3, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {6, 0,
         "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [" +
             std::string(kByteRangeRoom, ' ') + "] /Contents <" + std::string(kContentsDigits, '0') + "> >>"},
        {10, 0,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 20 0 R /Resources << /Font << /F1 3 0 R "
         ">> >> /Annots [5 0 R] >>"},
        {20, 0, pdf_stream("", "BT /F1 20 Tf 30 300 Td (Signed page) Tj ET")}};
    objects.insert(objects.end(), more.begin(), more.end());
    return objects;
}

const char kWidget[] = "/Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 10 0 R";

// The field 5 0 R, of type /Sig and holding the signature.
std::vector<PdfObject> plain_field() {
    return signable("5 0 R", {{5, 0, std::string("<< /FT /Sig /T (Signature1) ") + kWidget + " /V 6 0 R >>"}});
}

// The widget 5 0 R holds the signature below a parent field 7 0 R that gives it its type.
std::vector<PdfObject> inherited_field() {
    return signable("7 0 R", {{5, 0, std::string("<< /Parent 7 0 R ") + kWidget + " /V 6 0 R >>"},
                              {7, 0, "<< /FT /Sig /T (Signature1) /Kids [5 0 R] >>"}});
}

// The pdf's placeholders filled: the byte range around the contents, and the
// contents with a detached signature of those bytes made with a throwaway
// certificate in dir.
std::string signed_pdf(std::string pdf, const TempDir& dir) {
    const std::string key = dir.file("key.pem"), cert = dir.file("cert.pem");
    if (!file_exists(cert)) {
        CommandResult made = run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Stamp Test' "
                                         "-keyout " +
                                         shell_quote(key) + " -out " + shell_quote(cert) + " 2>&1");
        if (made.status != 0) throw std::runtime_error("openssl req: " + made.output);
    }
    const size_t open = pdf.find("/Contents <" + std::string(kContentsDigits, '0')) + 10;
    const size_t close = open + kContentsDigits + 1;
    const std::string range =
        "0 " + std::to_string(open) + " " + std::to_string(close + 1) + " " + std::to_string(pdf.size() - close - 1);
    const size_t room = pdf.find("/ByteRange [" + std::string(kByteRangeRoom, ' ')) + 12;
    pdf.replace(room, range.size(), range);
    const std::string covered = dir.file("covered.bin"), signature = dir.file("signature.der");
    write_file(covered, pdf.substr(0, open) + pdf.substr(close + 1));
    CommandResult signing = run_command("openssl cms -sign -binary -noattr -nosmimecap -outform DER -in " +
                                        shell_quote(covered) + " -signer " + shell_quote(cert) + " -inkey " +
                                        shell_quote(key) + " -out " + shell_quote(signature) + " 2>&1");
    if (signing.status != 0) throw std::runtime_error("openssl cms: " + signing.output);
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : read_file(signature)) hex += {kHex[c >> 4], kHex[c & 15]};
    if (hex.size() > kContentsDigits) throw std::runtime_error("the signature does not fit");
    pdf.replace(open + 1, hex.size(), hex);
    return pdf;
}

std::string pdfsig(const std::string& path) { return run_command("pdfsig " + shell_quote(path) + " 2>&1").output; }

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A signed file that would have to be rewritten (its only cross-reference
// section is a stream, or its table misplaces an object) fails with a
// message, leaves nothing behind, and its signature stays valid.
TEST(SignedInputs, ASignedFileIsNeverRewritten) {
    struct Case {
        const char* name;
        std::vector<PdfObject> objects;
        bool xref_stream;
    };
    const Case cases[] = {{"cross-reference stream", plain_field(), true},
                          {"type inherited from the parent field", inherited_field(), true},
                          {"misplaced table entry", plain_field(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string pdf = c.xref_stream ? pdf_with_xref_stream(c.objects, "/ID [<0123456789abcdef><0123456789abcdef>]")
                                        : pdf_with_table(c.objects, "/ID [<0123456789abcdef><0123456789abcdef>]");
        if (!c.xref_stream) {
            // The font's entry points two bytes into its object.
            const std::string font = "3 0 obj";
            const std::string entry = std::to_string(pdf.find("\n" + font) + 1);
            const std::string padded = std::string(10 - entry.size(), '0') + entry;
            const std::string moved = std::to_string(std::stoll(entry) + 2);
            pdf.replace(pdf.find(padded + " 00000 n"), 10, std::string(10 - moved.size(), '0') + moved);
        }
        const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
        write_file(input, signed_pdf(pdf, dir));
        const std::string before = read_file(input);
        ASSERT_TRUE(holds(pdfsig(input), "Signature is Valid")) << pdfsig(input);
        ToolRun run = run_pagestamp({"-i", input, "-o", output, "-n", "all", "-tt", kStamp});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("pagestamp: " + input +
                      ": stamping failed: the file is signed: stamping it would invalidate its signature\n",
                  run.err);
        EXPECT_FALSE(file_exists(output));
        EXPECT_EQ(before, read_file(input));
        EXPECT_EQ("cert.pem\ncovered.bin\nin.pdf\nkey.pem\nsignature.der\n",
                  run_command("ls -A " + shell_quote(dir.path())).output);
    }
}

// A signed file with a sound table takes the stamp as an incremental update:
// the signature stays valid for the revision it signed, which is no longer
// the whole file.
TEST(SignedInputs, AnUpdateKeepsTheSignatureValidForTheSignedRevision) {
    TempDir dir;
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, signed_pdf(pdf_with_table(plain_field(), "/ID [<0123456789abcdef><0123456789abcdef>]"), dir));
    ASSERT_TRUE(holds(pdfsig(input), "Total document signed")) << pdfsig(input);
    expect_stamped(input, output, {"-n", "all", "-tt", kStamp});
    const std::string report = pdfsig(output);
    EXPECT_TRUE(holds(report, "Signature is Valid")) << report;
    EXPECT_TRUE(holds(report, "Not total document signed")) << report;
    EXPECT_EQ(0, qpdf_check(output).status) << qpdf_check(output).output;
    const std::string text = page_text(output, 1);
    EXPECT_TRUE(holds(text, "Signed page") && holds(text, kStamp)) << text;
}

// A signature field that holds no signature yet binds no bytes: such a file
// is rewritten and stamped like any other.
TEST(SignedInputs, AnEmptySignatureFieldIsRewritten) {
    TempDir dir;
    std::vector<PdfObject> objects =
        signable("5 0 R", {{5, 0, std::string("<< /FT /Sig /T (Signature1) ") + kWidget + " >>"}});
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    write_file(input, pdf_with_xref_stream(objects));
    expect_stamped(input, output, {"-n", "all", "-tt", kStamp});
    EXPECT_EQ(0, qpdf_check(output).status) << qpdf_check(output).output;
    EXPECT_TRUE(holds(page_text(output, 1), kStamp)) << page_text(output, 1);
}

}  // namespace
