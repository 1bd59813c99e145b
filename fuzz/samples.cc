/*
 * Provides the fuzz targets' shared helpers: a generator handle whose document stays in memory, a
 * way to feed bytes to the generator's image reader, and sample images, PDFs and qpdf variants for
 * seeds. Image reading writes the bytes to a scratch file, opens them with a MemoryHandle and
 * closes any image it opened. make_pdf and qpdf_variant work in the scratch folder and clear it
 * afterwards, so files written there before either call do not survive it.
 */
#include "fuzz/samples.h"

#include <Magick++.h>

#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "pdfgen/handle.h"
#include "pdfgen/image.h"
#include "pdfgen/info.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/writer.h"

namespace fuzz {

MemoryHandle::MemoryHandle() : h_(gen_new()) { gen_init_document(h_); }

MemoryHandle::~MemoryHandle() {
    wr_free_tables(h_);
    gen_set_scope(h_, SCOPE_OBJECT);
    gen_delete(h_);
}

int read_generator_image(const char* type, std::string_view bytes, const char* option, int value) {
    const std::string path = write_scratch_file("image", bytes);
    MemoryHandle h;
    const int image = image_open(h.get(), type, path.c_str(), option, value);
    // An opened image is closed at once; the caller gets only the index, or the negative refusal.
    if (image >= 0) image_close(h.get(), image);
    return image;
}

std::string make_image(const std::string& format, int w, int h, const std::vector<std::string>& options) {
    // The image kit is initialised once, on the first call, through a function-local static.
    static const bool started = (Magick::InitializeMagick(nullptr), true);
    (void)started;
    Magick::Image image;
    image.size(Magick::Geometry(size_t(w), size_t(h)));
    image.read("gradient:red-blue");
    // A key with no recognised form goes to defineValue, split at ':'. "jpeg:sampling-factor=2x2"
    // defines sampling-factor of jpeg as 2x2, while a key with no ':' is passed as both parts.
    for (const std::string& option : options) {
        const size_t eq = option.find('=');
        const std::string key = option.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
        if (key == "type" && value == "gray")
            image.type(Magick::GrayscaleType);
        else if (key == "type" && value == "palette")
            image.type(Magick::PaletteType);
        else if (key == "type" && value == "cmyk")
            image.colorSpace(Magick::CMYKColorspace);
        else if (key == "alpha")
            image.matte(true);
        else if (key == "interlace")
            image.interlaceType(Magick::PlaneInterlace);
        else if (key == "compress" && value == "lzw")
            image.compressType(Magick::LZWCompression);
        else if (key == "compress" && value == "zip")
            image.compressType(Magick::ZipCompression);
        else if (key == "compress" && value == "rle")
            image.compressType(Magick::RLECompression);
        else if (key == "compress" && value == "fax")
            image.compressType(Magick::Group4Compression);
        else if (key == "depth")
            image.depth(size_t(atoi(value.c_str())));
        else
            image.defineValue(key.substr(0, key.find(':')), key.substr(key.find(':') + 1), value);
    }
    image.magick(format);
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

std::string make_pdf(const std::vector<SamplePage>& pages, const std::string& title) {
    const std::string path = scratch_folder() + "/sample.pdf";
    GenHandle* h = gen_new_document(path.c_str(), 14);
    if (!h) return "";
    if (!title.empty()) info_set(h, INFO_TITLE, title.data(), title.size(), InfoForm::Plain);
    for (const SamplePage& p : pages) {
        gen_begin_page(h, p.width, p.height, 0);
        h->page.page_rotate = p.rotate;
        out_puts(h, p.content.c_str());
        gen_end_page(h);
    }
    if (gen_close(h) < 0) return "";
    std::string pdf = read_file(path);
    clear_scratch_folder();
    return pdf;
}

std::string qpdf_variant(const std::string& pdf, const std::string& options) {
    const std::string in = write_scratch_file("variant-in.pdf", pdf);
    const std::string out = scratch_folder() + "/variant-out.pdf";
    // The paths are quoted with single quotes, and qpdf's error output is discarded. A non-zero
    // exit status, including one from a missing qpdf, gives an empty result.
    const std::string command = "qpdf --allow-weak-crypto " + options + " '" + in + "' '" + out + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    std::string result = status == 0 ? read_file(out) : "";
    clear_scratch_folder();
    return result;
}

}  // namespace fuzz
