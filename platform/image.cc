#include "platform/image.h"

#include <Magick++.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>

namespace platform {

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
    case kImageBmp: return "BMP";
    case kImageGif: return "GIF";
    case kImageJpeg: return "JPEG";
    case kImagePng: return "PNG";
    case kImageIco: return "ICO";
    case kImageTiff: return "TIFF";
    case kImageTga: return "TGA";
    case kImagePcx: return "PCX";
    case kImageWmf: return "WMF";
    case kImageJp2: return "JP2";
    case kImageJpc: return "J2K";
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

// Image files from this size on are refused: the kit holds the file and its
// decoded pixels in memory.
constexpr unsigned long long kMaxImageFileBytes = 256ULL << 20;

bool read_file(const std::string& path, std::string& bytes, std::string& why) {
    if (!read_regular_file(path, kMaxImageFileBytes, bytes, why)) {
        why = "cannot read the image file: " + why;
        return false;
    }
    if (bytes.empty()) {
        why = "the image file is empty";
        return false;
    }
    return true;
}

// The format the content shows, by the kit's magic-number tables only (no reader runs).
std::string detect_format(const std::string& bytes) {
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

bool load_image(const std::string& bytes, int formatId, Magick::Image& image, std::string& why) {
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
std::string encode_jpeg(Magick::Image& image) {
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
    return std::string(static_cast<const char*>(out.data()), out.length());
}

// An enhanced metafile: its first record is the header (type 1) with the
// signature " EMF" at offset 40.
bool is_emf(const std::string& bytes) {
    return bytes.size() >= 44 && bytes.compare(0, 4, std::string("\x01\0\0\0", 4)) == 0 &&
           bytes.compare(40, 4, " EMF") == 0;
}

}  // namespace

bool convert_to_jpeg(const std::string& path, int formatId, JpegImage& out, std::string& why) {
    initialise_kit();
    std::string bytes;
    if (!read_file(path, bytes, why)) return false;
    // No reader of enhanced metafiles exists here; the metafile reader would
    // only complain about the file on standard error.
    if (is_emf(bytes)) {
        why = "EMF images cannot be read on this system";
        return false;
    }
    Magick::Image image;
    if (!load_image(bytes, formatId, image, why)) return false;
    std::string jpeg;
    try {
        jpeg = encode_jpeg(image);
    } catch (const Magick::Exception& e) {
        why = std::string("cannot convert the image: ") + e.what();
        return false;
    }
    JpegImage result;
    if (!result.file.create(temp_folder(), "pagestamp-", ".jpg", why) || !result.file.write(jpeg, why)) return false;
    result.width = static_cast<int>(image.columns());
    result.height = static_cast<int>(image.rows());
    out = std::move(result);
    return true;
}

}  // namespace platform
