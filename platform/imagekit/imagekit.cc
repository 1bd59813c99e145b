// The image kit module: decodes stamp images with Magick++ and encodes them as
// baseline JPEG. Built as a loadable module of its own so that only runs with an
// image stamp load ImageMagick.
#include "platform/imagekit/imagekit.h"

#include <Magick++.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/image.h"

namespace {

// Raster formats the kit reads. Everything else (vector and text readers, scripts,
// page description languages, network and meta formats) is never handed the data.
const char* const kRasterFormats[] = {
    "BMP", "BMP2",  "BMP3",  "CUR",   "DCX",   "DDS",    "GIF",  "GIF87", "ICO",  "ICON", "J2C",
    "J2K", "JP2",   "JPC",   "JPEG",  "JPG",   "JPT",    "PAM",  "PBM",   "PCX",  "PFM",  "PGM",
    "PNG", "PNG00", "PNG24", "PNG32", "PNG48", "PNG64",  "PNG8", "PNM",   "PPM",  "PSD",  "RAS",
    "SGI", "SUN",   "TGA",   "TIF",   "TIFF",  "TIFF64", "VDA",  "VST",   "WEBP", "WMF",  "XWD",
};

const char* format_name(int formatId) {
    switch (formatId) {
    case platform::kImageBmp: return "BMP";
    case platform::kImageGif: return "GIF";
    case platform::kImageJpeg: return "JPEG";
    case platform::kImagePng: return "PNG";
    case platform::kImageIco: return "ICO";
    case platform::kImageTiff: return "TIFF";
    case platform::kImageTga: return "TGA";
    case platform::kImagePcx: return "PCX";
    case platform::kImageWmf: return "WMF";
    case platform::kImageJp2: return "JP2";
    case platform::kImageJpc: return "J2K";
    default: return "";
    }
}

bool is_raster_format(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return std::find(std::begin(kRasterFormats), std::end(kRasterFormats), name) != std::end(kRasterFormats);
}

void initialise_kit() {
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

// The format the content shows, by the kit's magic-number tables only (no reader runs).
std::string detect_format(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
    const MagickCore::MagicInfo* magic = MagickCore::GetMagicInfo(data, bytes.size(), exception);
    MagickCore::DestroyExceptionInfo(exception);
    if (magic && MagickCore::GetMagicName(magic)) return MagickCore::GetMagicName(magic);
    char format[MaxTextExtent] = "";
    if (MagickCore::GetImageMagick(data, bytes.size(), format)) return format;
    return "";
}

bool read_as(const Magick::Blob& blob, const std::string& format, Magick::Image& image) {
    try {
        image = Magick::Image();
        image.quiet(true);
        image.magick(format);
        image.read(blob);
        return image.isValid() && image.columns() > 0 && image.rows() > 0;
    } catch (const Magick::Exception&) {
        return false;
    }
}

bool load_image(std::string_view bytes, int formatId, Magick::Image& image, std::string& why) {
    Magick::Blob blob(bytes.data(), bytes.size());
    std::string hint = format_name(formatId);
    if (!hint.empty() && read_as(blob, hint, image)) return true;
    std::string detected = detect_format(bytes);
    if (detected.empty()) {
        why = "unknown image format";
        return false;
    }
    if (!is_raster_format(detected)) {
        why = "not a supported raster image (" + detected + ")";
        return false;
    }
    if (!read_as(blob, detected, image)) {
        why = "cannot decode the image (" + detected + ")";
        return false;
    }
    return true;
}

// The image in 8-bit RGB with transparency laid on white, as baseline JPEG bytes.
Magick::Blob encode_jpeg(Magick::Image& image) {
    image.colorSpace(Magick::sRGBColorspace);
    Magick::Image canvas(Magick::Geometry(image.columns(), image.rows()), Magick::Color("white"));
    image.page(Magick::Geometry(image.columns(), image.rows()));
    canvas.composite(image, 0, 0, Magick::OverCompositeOp);
    canvas.matte(false);
    canvas.type(Magick::TrueColorType);
    canvas.depth(8);
    canvas.strip();
    canvas.interlaceType(Magick::NoInterlace);
    canvas.quality(85);
    canvas.magick("JPEG");
    Magick::Blob out;
    canvas.write(&out);
    return out;
}

// An enhanced metafile: its first record is the header (type 1) with the
// signature " EMF" at offset 40.
bool is_emf(std::string_view bytes) {
    return bytes.size() >= 44 && bytes.substr(0, 4) == std::string_view("\x01\0\0\0", 4) &&
           bytes.substr(40, 4) == " EMF";
}

bool convert(std::string_view bytes, int formatId, Magick::Blob& jpeg, int& width, int& height, std::string& why) {
    // No reader of enhanced metafiles exists here; the metafile reader would
    // only complain about the file on standard error.
    if (is_emf(bytes)) {
        why = "EMF images cannot be read on this system";
        return false;
    }
    initialise_kit();
    Magick::Image image;
    if (!load_image(bytes, formatId, image, why)) return false;
    try {
        jpeg = encode_jpeg(image);
    } catch (const Magick::Exception& e) {
        why = std::string("cannot convert the image: ") + e.what();
        return false;
    }
    width = static_cast<int>(image.columns());
    height = static_cast<int>(image.rows());
    return true;
}

}  // namespace

// No exception leaves the module: its caller sees only the C entry point.
extern "C" __attribute__((visibility("default"))) int pagestamp_imagekit_to_jpeg(const char* image, size_t size,
                                                                                 int formatId, int* width, int* height,
                                                                                 imagekit_sink sink, void* context) {
    std::string why;
    try {
        Magick::Blob jpeg;
        int w = 0, h = 0;
        if (convert(std::string_view(image, size), formatId, jpeg, w, h, why)) {
            sink(context, static_cast<const char*>(jpeg.data()), jpeg.length());
            *width = w;
            *height = h;
            return 1;
        }
    } catch (const std::exception& e) {
        why = std::string("the image kit failed: ") + e.what();
    } catch (...) {
        why = "the image kit failed";
    }
    sink(context, why.data(), why.size());
    return 0;
}
