// The image kit module: decodes stamp images with Magick++ and encodes them as
// baseline JPEG. Built as a loadable module of its own so that only runs with an
// image stamp load ImageMagick.
#include "platform/imagekit/imagekit.h"

#include <Magick++.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/image.h"
#include "platform/memory.h"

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

// The kit's pixels stay in memory: an image that does not fit fails with a
// reason instead of spilling to a file in the temporary folder. The memory
// limit holds every pixel cache at once (the system's policy may set less);
// a JPEG side is at most 65500 pixels.
constexpr MagickCore::MagickSizeType kMemoryLimit = MagickCore::MagickSizeType(1) << 30;
constexpr MagickCore::MagickSizeType kMaxSide = 65500;
// A folder no file can be made in: no coder spills into a temporary file.
const char* const kNoTemporaryFolder = "/dev/null";

void initialise_kit() {
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        // Failures come back as exceptions; the library prints nothing itself.
        MagickCore::SetErrorHandler(nullptr);
        MagickCore::SetWarningHandler(nullptr);
        Magick::ResourceLimits::disk(0);
        Magick::ResourceLimits::map(0);
        Magick::ResourceLimits::memory(kMemoryLimit);
        Magick::ResourceLimits::width(kMaxSide);
        Magick::ResourceLimits::height(kMaxSide);
        // The library's worker threads end the whole process, without a word,
        // when one cannot start (the thread limit, no room for its stack): the
        // kit works in the calling thread alone.
        Magick::ResourceLimits::thread(1);
        MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
        MagickCore::SetImageRegistry(MagickCore::StringRegistryType, "temporary-path", kNoTemporaryFolder, exception);
        MagickCore::DestroyExceptionInfo(exception);
    });
}

// Delegate libraries (the metafile reader among them) write their complaints
// straight to standard error, and some notes to standard output. While the
// kit works, descriptor 2 points at a file in memory whose first line can
// tell the reason, and descriptor 1 at nothing. The descriptors belong to the
// whole process, so one conversion runs at a time.
class QuietConsole {
public:
    QuietConsole() : lock_(mutex()) {
        capture_ = memfd_create("pagestamp-imagekit", MFD_CLOEXEC);
        int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        divert(1, nowhere, savedOut_);
        divert(2, capture_ >= 0 ? capture_ : nowhere, savedErr_);
        if (nowhere >= 0) close(nowhere);
    }
    ~QuietConsole() {
        restore(1, savedOut_);
        restore(2, savedErr_);
        if (capture_ >= 0) close(capture_);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

    // The first line written to standard error, without the library's source
    // file and line.
    std::string firstError() {
        fflush(stderr);
        char text[256];
        ssize_t n = capture_ >= 0 ? pread(capture_, text, sizeof text, 0) : -1;
        if (n <= 0) return "";
        std::string line(text, static_cast<size_t>(n));
        line = line.substr(0, line.find('\n'));
        size_t marker = line.find("): ");
        if (marker != std::string::npos) line = line.substr(marker + 3);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        return line;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    // Whatever the program has buffered goes out first, where it was meant to.
    static void divert(int fd, int to, int& saved) {
        if (to < 0) return;
        fflush(fd == 1 ? stdout : stderr);
        saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (saved >= 0 && dup2(to, fd) < 0) restore(fd, saved);
    }
    // What the libraries left buffered goes into the diverted descriptor.
    static void restore(int fd, int& saved) {
        if (saved < 0) return;
        fflush(fd == 1 ? stdout : stderr);
        dup2(saved, fd);
        close(saved);
        saved = -1;
    }

    std::lock_guard<std::mutex> lock_;
    int capture_ = -1;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// The library's reason without its origin: "improper image header" out of
// "prog: improper image header `' @ error/png.c/ReadPNGImage/4092".
std::string short_reason(const std::exception& e) {
    std::string text = e.what();
    size_t origin = text.find(" `");
    if (origin == std::string::npos) origin = text.find(" @ ");
    text = text.substr(0, origin);
    size_t prefix = text.find(": ");
    if (prefix != std::string::npos) text = text.substr(prefix + 2);
    return text;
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

// The bytes the image's pixels take, held twice (as read and laid on white).
MagickCore::MagickSizeType pixel_bytes(MagickCore::MagickSizeType columns, MagickCore::MagickSizeType rows) {
    return columns * rows * 2 * sizeof(MagickCore::PixelPacket);
}

// Whether the image is wider, higher or larger than the kit takes: its own
// limits, and those of the system's policy for the library, which may be lower.
bool too_large(MagickCore::MagickSizeType columns, MagickCore::MagickSizeType rows) {
    using MagickCore::GetMagickResourceLimit;
    const MagickCore::MagickSizeType maxColumns = std::min(kMaxSide, GetMagickResourceLimit(MagickCore::WidthResource));
    const MagickCore::MagickSizeType maxRows = std::min(kMaxSide, GetMagickResourceLimit(MagickCore::HeightResource));
    return columns > maxColumns || rows > maxRows ||
           columns * rows > GetMagickResourceLimit(MagickCore::AreaResource) ||
           pixel_bytes(columns, rows) > Magick::ResourceLimits::memory();
}

// What the conversion needs beside the pixels: the library's own work and the
// JPEG it writes.
constexpr MagickCore::MagickSizeType kConversionSlack = 8 << 20;

// Whether the process's address space (ulimit -v) cannot hold the pixels: the
// library would fail on the way, some of its failures ending the process.
bool beyond_address_space(MagickCore::MagickSizeType columns, MagickCore::MagickSizeType rows) {
    return pixel_bytes(columns, rows) + kConversionSlack > platform::memory_left();
}

std::string size_text(MagickCore::MagickSizeType columns, MagickCore::MagickSizeType rows) {
    return std::to_string(columns) + " x " + std::to_string(rows) + " pixels";
}

std::string too_large_text(MagickCore::MagickSizeType columns, MagickCore::MagickSizeType rows) {
    return "the image is too large to convert in memory (" + size_text(columns, rows) + ")";
}

std::string too_large_text(const Magick::Image& image) { return too_large_text(image.columns(), image.rows()); }

// The size a PNG file's header gives; 0 x 0 when it is no PNG file.
std::pair<uint32_t, uint32_t> png_header_size(std::string_view bytes) {
    if (bytes.size() < 24 || bytes.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) ||
        bytes.substr(12, 4) != "IHDR")
        return {0, 0};
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; i++) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// Why an image of this size is not decoded; empty when it may be.
std::string size_refusal(MagickCore::MagickSizeType columns, MagickCore::MagickSizeType rows) {
    if (too_large(columns, rows)) return too_large_text(columns, rows);
    if (beyond_address_space(columns, rows))
        return "not enough memory to convert the image (" + size_text(columns, rows) + ")";
    return "";
}

// Reads the image as format; false with the library's reason. An image whose
// header shows more pixels than the kit holds, or than the process has room
// for, is not decoded at all.
bool read_as(const Magick::Blob& blob, const std::string& format, Magick::Image& image, std::string& reason) {
    try {
        image = Magick::Image();
        image.quiet(true);
        image.magick(format);
        image.ping(blob);
        // The library's PNG reader gives no image and no reason for a PNG
        // wider or higher than its limits: the header tells the size.
        std::pair<uint32_t, uint32_t> size{image.columns(), image.rows()};
        if (size.first == 0 || size.second == 0)
            size = png_header_size(std::string_view(static_cast<const char*>(blob.data()), blob.length()));
        if (size.first > 0 && size.second > 0) reason = size_refusal(size.first, size.second);
        if (!reason.empty()) return false;
        image = Magick::Image();
        image.quiet(true);
        image.magick(format);
        image.read(blob);
        if (image.isValid() && image.columns() > 0 && image.rows() > 0) return true;
        reason = "no picture in the file";
    } catch (const Magick::Exception& e) {
        reason = short_reason(e);
    }
    return false;
}

// The reason a read failed: the library's own and what a delegate library
// wrote, as far as either told.
std::string read_reason(const std::string& reason, QuietConsole& console) {
    std::string delegate = console.firstError();
    if (reason.empty()) return delegate.empty() ? "" : ": " + delegate;
    return ": " + reason + (delegate.empty() ? "" : " (" + delegate + ")");
}

bool load_image(std::string_view bytes, int formatId, Magick::Image& image, QuietConsole& console, std::string& why) {
    Magick::Blob blob(bytes.data(), bytes.size());
    std::string hint = format_name(formatId);
    std::string reason;
    if (!hint.empty() && read_as(blob, hint, image, reason)) return true;
    std::string detected = detect_format(bytes);
    if (detected.empty()) {
        why = "unknown image format";
        return false;
    }
    if (!is_raster_format(detected)) {
        why = "not a supported raster image (" + detected + ")";
        return false;
    }
    if (detected != hint) reason.clear();
    if (detected == hint || !read_as(blob, detected, image, reason)) {
        why = "cannot decode the image (" + detected + ")" + read_reason(reason, console);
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
    QuietConsole console;
    Magick::Image image;
    if (!load_image(bytes, formatId, image, console, why)) return false;
    try {
        // Upright, as a viewer shows a photo that records how it was held.
        image.autoOrient();
        jpeg = encode_jpeg(image);
    } catch (const Magick::ErrorResourceLimit&) {
        why = too_large_text(image);
        return false;
    } catch (const Magick::ErrorCache&) {
        why = too_large_text(image);
        return false;
    } catch (const Magick::Exception& e) {
        why = "cannot convert the image (" + size_text(image.columns(), image.rows()) + "): " + short_reason(e);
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
