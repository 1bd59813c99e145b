/*
 * Runs the built pagestamp program through the shell and reads its outputs back through outside
 * tools: poppler's pdfinfo, pdftotext, pdfimages and pdftoppm, MuPDF's mutool, qpdf and Magick++.
 * Each run of the program goes through run_program, which joins quoted words into one shell
 * command and keeps standard error apart in a scratch file; the limited and unprivileged variants
 * change only the launcher words in front of the program. The readers parse each tool's text with
 * regexes or stream extraction and return empty or zero results when the tool prints nothing, so a
 * file that does not open shows as no pages, words or images. shown_point and shown_crop_box map
 * pdfinfo's boxes into pdftotext's top-left frame, so that tests can compare crop boxes with word
 * positions.
 */
#include "support/tool.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "pdfgen/handle.h"
#include "pdfgen/info.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "support/fixtures.h"

namespace {

// Runs the program through the launcher words before it (the shell's own quoting).
ToolRun run_program(const std::string& launcher, const std::vector<std::string>& args, const std::string& cwd,
                    const std::string& env) {
    // The scratch folder and its stderr file exist only for this call, so the file is read back
    // before returning.
    TempDir scratch;
    std::string err_file = scratch.file("stderr");
    std::string command;
    // Joining with && keeps the program from running in the wrong folder when the cd fails; env
    // adds the single quoted NAME=value to the inherited environment.
    if (!cwd.empty()) command = "cd " + shell_quote(cwd) + " && ";
    if (!env.empty()) command += "env " + shell_quote(env) + " ";
    // The launcher goes in unquoted, so it may hold several shell words, such as the setpriv
    // prefix followed by an already quoted program path.
    command += launcher;
    // Each argument is quoted on its own, so blanks, quotes and backslashes inside it stay within
    // that one argument.
    for (const std::string& a : args) command += " " + shell_quote(a);
    // The group sends the program's standard error to the file, not into the output.
    CommandResult r = run_command("{ " + command + " 2>" + shell_quote(err_file) + "; }");
    // out is what run_command captured from the group, and err is what the redirection put in the
    // scratch file.
    ToolRun run;
    run.status = r.status;
    run.out = r.output;
    run.err = read_file(err_file);
    return run;
}

}  // namespace

// Only the program path is quoted here, as one word; run_program adds the arguments after it.
ToolRun run_pagestamp(const std::vector<std::string>& args, const std::string& cwd, const std::string& env) {
    return run_program(shell_quote(PAGESTAMP_BIN), args, cwd, env);
}

namespace {

// A copy of the program, its help file and its image kit in a folder that
// everyone may read, for runs as another user.
std::string copy_program(const TempDir& bin) {
    // The folder is opened for reading and entering by every user, so that another user can reach
    // the copied program inside it.
    chmod(bin.path().c_str(), 0755);
    std::string program = std::string(PAGESTAMP_BIN);
    // The folder keeps its trailing slash (rfind + 1), so the help file and image kit names are
    // appended directly; for a path without any slash, rfind gives npos, npos + 1 wraps to 0 and
    // the folder is empty.
    std::string folder = program.substr(0, program.rfind('/') + 1);
    CommandResult copied =
        run_command("cp " + shell_quote(program) + " " + shell_quote(folder + "Command line.txt") + " " +
                    shell_quote(folder + "pagestamp-imagekit.so") + " " + shell_quote(bin.path()));
    // The cp output is carried in the exception, so a failed copy names its reason instead of
    // showing later as a missing program.
    if (copied.status != 0) throw std::runtime_error("cannot copy the program: " + copied.output);
    return bin.file("pagestamp");
}

// The trailing blank lets the quoted program path be appended directly after the prefix.
const char kAsNobody[] = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

}  // namespace

ToolRun run_pagestamp_unprivileged(const std::vector<std::string>& args) {
    // Only root has to be switched to another user; for anyone else the plain run already lacks
    // root's power to write every file.
    if (geteuid() != 0) return run_pagestamp(args);
    TempDir bin;
    // bin must outlive the run, since the copy lies inside it; the folder goes when the function
    // returns.
    return run_program(kAsNobody + shell_quote(copy_program(bin)), args, "", "");
}

ToolRun run_pagestamp_limited(const std::string& ulimits, const std::vector<std::string>& args, bool unprivileged) {
    TempDir bin;
    std::string program = PAGESTAMP_BIN;
    std::string launcher;
    // Without root, unprivileged changes nothing and program stays the build's own path.
    if (unprivileged && geteuid() == 0) {
        program = copy_program(bin);
        launcher = kAsNobody;
    }
    // bash -c runs this script with the program as $0 and the arguments as $1 onward; exec
    // replaces the shell, so the limits apply to the program itself. A limit that ulimit refuses
    // ends the run with status 125 without starting the program.
    std::string script = "ulimit " + ulimits + " || exit 125; exec \"$0\" \"$@\"";
    // Signals ignored by whoever started the tests are set back to their defaults.
    return run_program(launcher + "env --default-signal bash -c " + shell_quote(script) + " " + shell_quote(program),
                       args, "", "");
}

void expect_stamped(const std::string& input, const std::string& output, const std::vector<std::string>& options,
                    const std::string& password) {
    // The test's own options follow the input, output and password.
    std::vector<std::string> args = {"-i", input, "-o", output};
    if (!password.empty()) args.insert(args.end(), {"-w", password});
    args.insert(args.end(), options.begin(), options.end());
    ToolRun run = run_pagestamp(args);
    // Standard error is streamed into the failure message, so a failed run shows its reason.
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("Stamping...\nDone!\n", run.out);
    EXPECT_EQ("", run.err);
}

std::string trimmed(const std::string& text) {
    static const char blanks[] = " \r\n\t\f";
    // The blanks are the five characters in blanks; empty text, or text made only of them, gives
    // npos here and returns empty. For "  ab \n", b is 2 and the last non-blank is 3, giving the
    // length 2 and "ab".
    size_t b = text.find_first_not_of(blanks);
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(blanks) - b + 1);
}

void write_fixture_pdf(const std::string& path, const std::vector<FixturePage>& pages, const FixtureInfo& info) {
    GenHandle* h = gen_new_document(path.c_str(), 14);
    // A null handle is refused before any of the generator calls below use it.
    if (!h) throw std::runtime_error("the generator cannot create " + path);
    // Only non-empty texts are passed on, so the default FixtureInfo asks the generator for no
    // title, author or subject.
    const std::pair<InfoSlot, const std::string*> texts[] = {
        {INFO_TITLE, &info.title}, {INFO_AUTHOR, &info.author}, {INFO_SUBJECT, &info.subject}};
    for (const auto& t : texts)
        if (!t.second->empty()) info_set(h, t.first, t.second->data(), t.second->size(), InfoForm::Plain);
    // Custom keys are added in the caller's order, with no check for empty values.
    for (const auto& key : info.custom)
        info_add_key(h, key.first, key.second.data(), key.second.size(), InfoForm::Plain);
    for (const FixturePage& p : pages) {
        gen_begin_page(h, p.width, p.height, 0);
        // Rotation and crop are written into the fields of the page that gen_begin_page opened,
        // before gen_end_page ends it.
        h->page.page_rotate = p.rotate;
        for (int i = 0; i < 4; i++) h->page.crop_box[i] = p.crop[i];
        // q and Q save and restore the graphics state, so the blue fill colour does not carry into
        // the content written after it; the rectangle runs from 0,0 to the page's width and
        // height.
        if (p.cover) out_printf(h, "q 0 0 1 rg 0 0 %f %f re f Q\n", p.width, p.height);
        if (!p.content.empty()) out_puts(h, p.content.c_str());
        gen_end_page(h);
    }
    // A negative result from gen_close is the only failure checked once the pages have been
    // written.
    if (gen_close(h) < 0) throw std::runtime_error("the generator failed to write " + path);
}

void write_fixture_pdf(const std::string& path, int pages) {
    // A vector of default FixturePage values gives pages of 300 x 400 points with no rotation,
    // crop, cover or content.
    write_fixture_pdf(path, std::vector<FixturePage>(size_t(pages)));
}

void qpdf_encrypt(const std::string& input, const std::string& output, const std::string& user,
                  const std::string& owner, int bits, bool aes, const std::string& restrictions) {
    std::string cmd = "qpdf --allow-weak-crypto --encrypt " + shell_quote(user) + " " + shell_quote(owner) + " " +
                      std::to_string(bits);
    // Only the 128-bit form gets a choice between AES and RC4; for 40 and 256 bits aes has no
    // effect on the command.
    if (bits == 128) cmd += aes ? " --use-aes=y" : " --use-aes=n";
    // restrictions is left unquoted, so that several options in it split into separate words.
    if (!restrictions.empty()) cmd += " " + restrictions;
    // "--" ends qpdf's encryption options before the two paths.
    cmd += " -- " + shell_quote(input) + " " + shell_quote(output);
    CommandResult r = run_command(cmd);
    // The whole command and its output go into the exception.
    if (r.status != 0) throw std::runtime_error(cmd + ": " + r.output);
}

void qpdf_object_streams(const std::string& input, const std::string& output) {
    std::string cmd = "qpdf --object-streams=generate " + shell_quote(input) + " " + shell_quote(output);
    CommandResult r = run_command(cmd);
    if (r.status != 0) throw std::runtime_error(cmd + ": " + r.output);
}

namespace {

std::string poppler_password(const std::string& password) {
    // The option carries its own trailing blank, or is empty, so callers can put it directly
    // before the path.
    return password.empty() ? "" : "-upw " + shell_quote(password) + " ";
}

double attribute(const std::string& tag, const std::string& name) {
    // The leading blank and the ="  after the name keep a name from matching inside a longer one.
    // For ' xMin="12.5"' the name is 4 characters, at + 7 skips the blank, the name, = and the
    // quote, and atof reads 12.5; a missing attribute counts as 0.
    size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return 0;
    return std::atof(tag.c_str() + at + name.size() + 3);
}

std::string unescape_html(std::string text) {
    // &amp; is replaced last: done first, the text &amp;lt; would become &lt; and then <.
    static const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},   {"&gt;", ">"},  {"&quot;", "\""},
                                                                   {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& e : entities) {
        std::string from = e.first;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, from.size(), e.second);
    }
    return text;
}

// The next whitespace-delimited token of a PPM header.
std::string ppm_token(const std::string& bytes, size_t& pos) {
    while (pos < bytes.size() && isspace(static_cast<unsigned char>(bytes[pos]))) pos++;
    size_t start = pos;
    while (pos < bytes.size() && !isspace(static_cast<unsigned char>(bytes[pos]))) pos++;
    // pos is left on the whitespace byte after the token, which read_ppm steps over; at the end of
    // the bytes the token is empty.
    return bytes.substr(start, pos - start);
}

}  // namespace

int pdf_page_count(const std::string& path, const std::string& password) {
    CommandResult r = run_command("pdfinfo " + poppler_password(password) + shell_quote(path));
    // The match needs a newline in front of Pages:, so only a line starting with it counts; atoi
    // skips the blanks after the 7 characters of "\nPages:", and a missing line gives 0.
    size_t at = r.output.find("\nPages:");
    return at == std::string::npos ? 0 : std::atoi(r.output.c_str() + at + 7);
}

std::string page_text(const std::string& path, int page, const std::string& password) {
    std::string p = std::to_string(page);
    // The same page as -f and -l limits the output to that one page; the final - sends the text to
    // standard output, which becomes the result.
    return run_command("pdftotext -q -f " + p + " -l " + p + " " + poppler_password(password) + shell_quote(path) +
                       " -")
        .output;
}

std::string mutool_text(const std::string& path, const std::string& password) {
    const std::string p = password.empty() ? "" : "-p " + shell_quote(password) + " ";
    // The messages go to /dev/null, so they never mix into the returned text.
    return run_command("mutool draw -q " + p + "-F txt " + shell_quote(path) + " 2>/dev/null").output;
}

std::vector<PageWords> word_boxes(const std::string& path, const std::string& password) {
    CommandResult r = run_command("pdftotext -q -bbox " + poppler_password(password) + shell_quote(path) + " -");
    std::vector<PageWords> pages;
    // Each match is a tag name, its attributes and the text up to the next '<'; for a word tag
    // that text is the word itself.
    static const std::regex tag("<(page|word)([^>]*)>([^<]*)");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), tag), end; it != end; ++it) {
        const std::smatch& m = *it;
        std::string attrs = m[2].str();
        if (m[1] == "page") {
            pages.push_back({attribute(attrs, "width"), attribute(attrs, "height"), {}});
        } else if (!pages.empty()) {
            pages.back().words.push_back({unescape_html(m[3].str()), attribute(attrs, "xMin"), attribute(attrs, "yMin"),
                                          attribute(attrs, "xMax"), attribute(attrs, "yMax")});
        }
    }
    return pages;
}

std::vector<PageBoxes> page_boxes(const std::string& path, const std::string& password) {
    // The page range makes pdfinfo print the boxes page by page, for up to 100000 pages.
    CommandResult r = run_command("pdfinfo -box -f 1 -l 100000 " + poppler_password(password) + shell_quote(path));
    std::vector<PageBoxes> pages;
    // Only the rotation, MediaBox and CropBox lines are kept; the third group holds their numbers.
    static const std::regex line("Page +(\\d+) (rot|MediaBox|CropBox): +(.*)");
    std::istringstream lines(r.output);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        // pdfinfo's page numbers start at 1; the vector grows to the highest one seen, so a page
        // with no matching lines keeps zero boxes and rotation 0.
        size_t index = size_t(std::stoi(m[1])) - 1;
        if (pages.size() <= index) pages.resize(index + 1);
        PageBoxes& page = pages[index];
        std::istringstream values(m[3]);
        if (m[2] == "rot") {
            values >> page.rotate;
        } else {
            // Both boxes are read as four numbers in pdfinfo's order.
            double* box = m[2] == "MediaBox" ? page.media : page.crop;
            for (int i = 0; i < 4; i++) values >> box[i];
        }
    }
    return pages;
}

namespace {

// A point of the page's user space in the shown frame of its media box.
void shown_point(const PageBoxes& page, double x, double y, double* u, double* v) {
    const double* m = page.media;
    // The rotation is brought into 0..359 first: -90 gives ((-90 + 360) % 360) = 270 and 450 gives
    // 90; any other value is treated as 0. With media [0 0 300 400] and rotate 90, the user-space
    // origin (0,0) maps to (0,0), the top-left corner of the shown 400 x 300 page.
    switch (((page.rotate % 360) + 360) % 360) {
    case 90:
        *u = y - m[1];
        *v = x - m[0];
        break;
    case 180:
        *u = m[2] - x;
        *v = y - m[1];
        break;
    case 270:
        *u = m[3] - y;
        *v = m[2] - x;
        break;
    default: *u = x - m[0]; *v = m[3] - y;
    }
}

}  // namespace

ShownRect shown_crop_box(const PageBoxes& page) {
    double u0, v0, u1, v1;
    shown_point(page, page.crop[0], page.crop[1], &u0, &v0);
    shown_point(page, page.crop[2], page.crop[3], &u1, &v1);
    // Both corners are mapped and then sorted, because a rotation can turn the lower-left corner
    // into any corner of the shown page.
    return {std::min(u0, u1), std::min(v0, v1), std::max(u0, u1), std::max(v0, v1)};
}

ShownRect words_box(const PageWords& page, const std::string& needle) {
    // x1 < x0 marks nothing found; the first matching word replaces that marker whole instead of
    // being merged with its zeros.
    ShownRect box{0, 0, -1, -1};
    for (const WordBox& w : page.words) {
        // A word matches when needle is any part of its text.
        if (w.text.find(needle) == std::string::npos) continue;
        if (box.x1 < box.x0) {
            box = {w.x0, w.y0, w.x1, w.y1};
            continue;
        }
        box = {std::min(box.x0, w.x0), std::min(box.y0, w.y0), std::max(box.x1, w.x1), std::max(box.y1, w.y1)};
    }
    return box;
}

std::string to_string(const ShownRect& r) {
    return "[" + std::to_string(r.x0) + " " + std::to_string(r.y0) + " " + std::to_string(r.x1) + " " +
           std::to_string(r.y1) + "]";
}

std::vector<ListedImage> listed_images(const std::string& path, const std::string& password) {
    // The columns of pdfimages -list are read by position, in the order of the extraction below.
    CommandResult r = run_command("pdfimages -list " + poppler_password(password) + shell_quote(path));
    std::vector<ListedImage> images;
    std::istringstream lines(r.output);
    std::string line;
    std::getline(lines, line);  // the two heading lines
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ListedImage image;
        // num, comp, bpc and interpolate are read only to step over their columns; a row whose
        // eleven fields do not all read is skipped.
        int num, comp, bpc;
        std::string interpolate;
        if (fields >> image.page >> num >> image.type >> image.width >> image.height >> image.color >> comp >> bpc >>
            image.encoding >> interpolate >> image.object)
            images.push_back(image);
    }
    return images;
}

std::vector<std::string> url_lines(const std::string& path, const std::string& password) {
    CommandResult r = run_command("pdfinfo -url " + poppler_password(password) + shell_quote(path));
    std::vector<std::string> lines;
    // Only lines with a page number and then Annotation are kept; the rest of the line becomes the
    // URL part of "page URL".
    static const std::regex line(" *(\\d+) +Annotation +(.*)");
    std::istringstream in(r.output);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) lines.push_back(m[1].str() + " " + m[2].str());
    }
    return lines;
}

namespace {

// A raster from the bytes of a binary PPM file; empty when they are not one.
Raster read_ppm(const std::string& bytes) {
    Raster raster;
    size_t pos = 0;
    // Only P6, binary RGB, is read; any other start, an empty string included, gives an empty
    // raster.
    if (ppm_token(bytes, pos) != "P6") return raster;
    int width = std::atoi(ppm_token(bytes, pos).c_str());
    int height = std::atoi(ppm_token(bytes, pos).c_str());
    // Only a maximum of 255 is taken, which gives one byte per channel.
    if (std::atoi(ppm_token(bytes, pos).c_str()) != 255) return raster;
    // Steps over the single whitespace byte that ends the header, on which ppm_token left pos.
    pos++;
    size_t size = size_t(width) * size_t(height) * 3;
    // Both sizes must be positive and the bytes must hold 3 per pixel after the header; a 2 x 3
    // image needs 18 bytes.
    if (width <= 0 || height <= 0 || bytes.size() < pos + size) return raster;
    raster.width = width;
    raster.height = height;
    raster.rgb.assign(bytes.begin() + long(pos), bytes.begin() + long(pos + size));
    return raster;
}

}  // namespace

Raster render_page(const std::string& path, int page, int dpi, const std::string& password) {
    TempDir scratch;
    std::string p = std::to_string(page);
    std::string prefix = scratch.file("page");
    // -singlefile makes pdftoppm write prefix.ppm without a page number in its name; the command's
    // status is ignored, and a failure shows as an empty raster from a missing file.
    run_command("pdftoppm -q -r " + std::to_string(dpi) + " -f " + p + " -l " + p + " -singlefile " +
                poppler_password(password) + shell_quote(path) + " " + shell_quote(prefix));
    return read_ppm(read_file(prefix + ".ppm"));
}

Raster render_page_mupdf(const std::string& path, int page, int dpi) {
    TempDir scratch;
    std::string file = scratch.file("page.ppm");
    // The trailing page number tells mutool which page to draw, counting from 1.
    run_command("mutool draw -q -r " + std::to_string(dpi) + " -o " + shell_quote(file) + " " + shell_quote(path) +
                " " + std::to_string(page) + " 2>/dev/null");
    return read_ppm(read_file(file));
}

// Channels are bytes in R, G, B order; a pixel is reddish when red is above 160 and green and blue
// are both below 100.
bool is_reddish(const unsigned char* p) { return p[0] > 160 && p[1] < 100 && p[2] < 100; }

bool is_blueish(const unsigned char* p) { return p[2] > 160 && p[0] < 100 && p[1] < 100; }

bool is_greenish(const unsigned char* p) { return p[1] > 160 && p[0] < 100 && p[2] < 100; }

bool is_darkish(const unsigned char* p) { return p[0] < 80 && p[1] < 80 && p[2] < 80; }

PixelBox find_pixels(const Raster& raster, bool (*match)(const unsigned char*)) {
    PixelBox box;
    for (int y = 0; y < raster.height; y++) {
        for (int x = 0; x < raster.width; x++) {
            if (!match(raster.at(x, y))) continue;
            // The first match seeds all four edges; without it, min would keep x0 and y0 at their
            // default 0. With no match, count stays 0 and x1 < x0.
            if (box.count++ == 0) {
                box.x0 = box.x1 = x;
                box.y0 = box.y1 = y;
            }
            box.x0 = std::min(box.x0, x);
            box.x1 = std::max(box.x1, x);
            box.y0 = std::min(box.y0, y);
            box.y1 = std::max(box.y1, y);
        }
    }
    return box;
}

std::string to_string(const PixelBox& b) {
    return std::to_string(b.count) + " pixels in [" + std::to_string(b.x0) + " " + std::to_string(b.y0) + " " +
           std::to_string(b.x1) + " " + std::to_string(b.y1) + "]";
}

void write_test_image(const std::string& path, int width, int height, const std::string& color) {
    static std::once_flag once;
    // call_once initialises Magick++ a single time per process, however many images are written
    // and from whichever thread.
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
    Magick::Image image(Magick::Geometry{size_t(width), size_t(height)}, Magick::Color{color});
    image.write(path);
}
