// Helpers of the whole-tool tests: running the built program, making small
// input files, and reading what independent tools see in its outputs.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One run of the pagestamp program, its two output streams kept apart.
struct ToolRun {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the built program with these arguments (each one quoted for the shell),
// in the folder cwd when it is not empty, with env ("NAME=value") added to its
// environment when it is not empty.
ToolRun run_pagestamp(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& env = "");

// Runs the built program as run_pagestamp does, but as the user nobody when the
// tests run as root, who may write every file: through setpriv, from a copy of the
// program (and its help file) in a folder everyone may read, as the build tree may
// lie where nobody cannot. The files and folders the run needs must be open to
// that user.
ToolRun run_pagestamp_unprivileged(const std::vector<std::string>& args);

// Runs the built program as run_pagestamp does, under the limits that bash's
// ulimit sets with these options (for instance "-v 40000 -n 8"), set in the
// child alone, and with every signal at its default action (SIGXFSZ included).
// With unprivileged it runs as run_pagestamp_unprivileged does, under which
// the process limit (-u) holds even when the tests run as root.
ToolRun run_pagestamp_limited(const std::string& ulimits, const std::vector<std::string>& args,
                              bool unprivileged = false);

// Runs the tool on input into output with these options (and -w password
// when one is given); a test failure unless the run succeeds with the two
// console texts and nothing on standard error.
void expect_stamped(const std::string& input, const std::string& output, const std::vector<std::string>& options,
                    const std::string& password = "");

// The text without blanks, line ends and form feeds around it.
std::string trimmed(const std::string& text);

// A page of a generated input file.
struct FixturePage {
    double width = 300;
    double height = 400;
    int rotate = 0;                 // 0, 90, 180 or 270
    double crop[4] = {0, 0, 0, 0};  // no /CropBox when all zero
    bool cover = false;             // an opaque blue fill over the whole page
    std::string content;            // more content operators, written as they stand
};

// Info texts of a generated input; empty ones are left out.
struct FixtureInfo {
    std::string title, author, subject;
    std::vector<std::pair<std::string, std::string>> custom;  // keys of the caller's own
};

// Writes a PDF with these pages through the project's own generator (a classic
// cross-reference table); throws when the generator fails.
void write_fixture_pdf(const std::string& path, const std::vector<FixturePage>& pages, const FixtureInfo& info = {});
// n plain pages of 300 x 400 points.
void write_fixture_pdf(const std::string& path, int pages);

// "qpdf --encrypt" of input into output; bits is 40, 128 (RC4 or AES) or 256;
// restrictions are qpdf's options for the permissions ("--print=n ...").
void qpdf_encrypt(const std::string& input, const std::string& output, const std::string& user,
                  const std::string& owner, int bits, bool aes, const std::string& restrictions = "");

// "qpdf --object-streams=generate" of input into output: the objects go into
// object streams and the cross-reference table becomes a stream.
void qpdf_object_streams(const std::string& input, const std::string& output);

// The number of pages as pdfinfo counts them (0 when the file does not open).
int pdf_page_count(const std::string& path, const std::string& password = "");

// pdftotext of one page (1-based).
std::string page_text(const std::string& path, int page, const std::string& password = "");

// The text of every page as MuPDF draws it ("mutool draw -F txt"); its
// messages are dropped.
std::string mutool_text(const std::string& path, const std::string& password = "");

// A word as "pdftotext -bbox" places it: points from the top-left corner of
// the page as shown.
struct WordBox {
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double centre_x() const { return (x0 + x1) / 2; }
    double centre_y() const { return (y0 + y1) / 2; }
};

struct PageWords {
    double width = 0, height = 0;  // the page as shown
    std::vector<WordBox> words;
};

// Every page's words; empty when the file does not open.
std::vector<PageWords> word_boxes(const std::string& path, const std::string& password = "");

// A page's boxes and rotation as pdfinfo reads them; crop equals media when
// the page has no crop box.
struct PageBoxes {
    double media[4] = {0, 0, 0, 0};
    double crop[4] = {0, 0, 0, 0};
    int rotate = 0;
};

std::vector<PageBoxes> page_boxes(const std::string& path, const std::string& password = "");

// A rectangle in the frame of "pdftotext -bbox": points from the top-left
// corner of the media box as the page is shown (turned by its rotation).
struct ShownRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double centre_x() const { return (x0 + x1) / 2; }
    double centre_y() const { return (y0 + y1) / 2; }
};

// Where the page's crop box lies in that frame.
ShownRect shown_crop_box(const PageBoxes& page);

// The box around every word of a page that holds needle, or nothing found
// (x1 < x0) when no word does.
ShownRect words_box(const PageWords& page, const std::string& needle);

std::string to_string(const ShownRect& r);

// A row of "pdfimages -list".
struct ListedImage {
    int page = 0;
    std::string type;
    int width = 0, height = 0;
    std::string color, encoding;
    int object = 0;  // the number of the image object
};

std::vector<ListedImage> listed_images(const std::string& path, const std::string& password = "");

// The links "pdfinfo -url" lists, each as "page URL".
std::vector<std::string> url_lines(const std::string& path, const std::string& password = "");

// A page rendered by pdftoppm.
struct Raster {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Renders one page (1-based) at dpi; an empty raster when pdftoppm fails.
Raster render_page(const std::string& path, int page, int dpi, const std::string& password = "");
// The same by MuPDF (mutool draw), for files without a password.
Raster render_page_mupdf(const std::string& path, int page, int dpi);

// A pixel predicate and the bounding box of the pixels that satisfy it.
struct PixelBox {
    int count = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive
};

bool is_reddish(const unsigned char* p);
bool is_blueish(const unsigned char* p);
bool is_greenish(const unsigned char* p);
bool is_darkish(const unsigned char* p);
PixelBox find_pixels(const Raster& raster, bool (*match)(const unsigned char*));
std::string to_string(const PixelBox& b);

// Writes a w x h image of one colour ("red", "#00ff00", ...) in the format the
// name's extension asks for, through Magick++.
void write_test_image(const std::string& path, int width, int height, const std::string& color);
