/*
 * Tests convert_to_jpeg, which reads a file under a format id and returns baseline JPEG bytes with
 * the width and height, or returns false with a reason. Pictures are made with Magick++ in each
 * test's ScratchFolder, converted, then read back through Magick++ to check format, size, colour
 * type and pixels. Other cases pass a wrong format id, non-raster content, special files and coder
 * prefixes in the path, and expect a refusal with no bytes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <Magick++.h>

#include "platform/image.h"
#include "platform/scratch_folder.h"

namespace {

class ImageKit : public ::testing::Test {
protected:
    // Magick++ has to be initialised once before any image is built.
    static void SetUpTestSuite() { Magick::InitializeMagick(nullptr); }

    // A 40x30 picture: red with a fully transparent top-left quarter.
    std::string make_image(const std::string& name, const std::string& format) {
        Magick::Image image(Magick::Geometry(40, 30), Magick::Color("red"));
        // Gives the image an alpha channel, so the transparent quarter is kept in formats that can
        // store one.
        image.matte(true);
        // x from 0 to 19 and y from 0 to 14 make the top-left quarter of the 40x30 picture.
        for (size_t y = 0; y < 15; ++y)
            for (size_t x = 0; x < 20; ++x) image.pixelColor(x, y, Magick::Color("transparent"));
        image.magick(format);
        std::string path = dir.path() + name;
        image.write(path);
        return path;
    }

    ScratchFolder dir;
};

// A JPEG starts with FF D8. The first start-of-frame marker found decides: C0 is baseline, while
// C1 to CF other than C4, C8 and CC (which are not frame markers) are other frame kinds.
bool is_baseline_jpeg(const std::string& bytes) {
    if (bytes.size() < 4 || bytes.compare(0, 2, "\xFF\xD8") != 0) return false;
    for (size_t i = 2; i + 1 < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) == 0xFF) {
            unsigned char marker = static_cast<unsigned char>(bytes[i + 1]);
            if (marker == 0xC0) return true;
            if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return false;
        }
    // A file with no frame marker at all does not count as baseline.
    return false;
}

TEST_F(ImageKit, ConvertsRasterFormatsToBaselineJpegOfTheSameSize) {
    struct Case {
        const char* file;
        const char* format;
        int id;
    };
    const Case cases[] = {
        {"a.png", "PNG", platform::kImagePng},   {"a.gif", "GIF", platform::kImageGif},
        {"a.bmp", "BMP", platform::kImageBmp},   {"a.tif", "TIFF", platform::kImageTiff},
        {"a.ppm", "PPM", platform::kImageBmp},   {"a.tga", "TGA", platform::kImageTga},
        {"a.pcx", "PCX", platform::kImagePcx},   {"a.ico", "ICO", platform::kImageIco},
        {"a.jp2", "JP2", platform::kImageJp2},   {"a.j2c", "J2C", platform::kImageJpc},
        {"a.jpg", "JPEG", platform::kImageJpeg},
    };
    for (const Case& c : cases) {
        std::string path = make_image(c.file, c.format);
        platform::JpegImage jpeg;
        std::string why;
        ASSERT_TRUE(platform::convert_to_jpeg(path, c.id, jpeg, why)) << c.file << ": " << why;
        EXPECT_EQ(jpeg.width, 40) << c.file;
        EXPECT_EQ(jpeg.height, 30) << c.file;
        // A progressive or other frame kind fails here even when the picture itself is right.
        EXPECT_TRUE(is_baseline_jpeg(jpeg.bytes)) << c.file;
        Magick::Image back;
        // Reading the bytes back shows they decode as a JPEG of the same size in full colour, not
        // grayscale or a palette.
        back.read(Magick::Blob(jpeg.bytes.data(), jpeg.bytes.size()));
        EXPECT_EQ(back.magick(), "JPEG") << c.file;
        EXPECT_EQ(back.columns(), 40u) << c.file;
        EXPECT_EQ(back.rows(), 30u) << c.file;
        EXPECT_EQ(back.type(), Magick::TrueColorType) << c.file;
    }
}

TEST_F(ImageKit, TransparencyIsLaidOnWhite) {
    std::string path = make_image("alpha.png", "PNG");
    platform::JpegImage jpeg;
    std::string why;
    ASSERT_TRUE(platform::convert_to_jpeg(path, platform::kImagePng, jpeg, why)) << why;
    Magick::Image back(Magick::Blob(jpeg.bytes.data(), jpeg.bytes.size()));
    // (2,2) lies in the transparent quarter and (35,25) in the red body; the 0.9 and 0.1 bounds
    // leave room for JPEG loss.
    Magick::ColorRGB corner = back.pixelColor(2, 2);
    Magick::ColorRGB body = back.pixelColor(35, 25);
    EXPECT_GT(corner.red(), 0.9);
    EXPECT_GT(corner.green(), 0.9);
    EXPECT_GT(corner.blue(), 0.9);
    EXPECT_GT(body.red(), 0.9);
    EXPECT_LT(body.green(), 0.1);
}

TEST_F(ImageKit, WrongFormatGuessFallsBackToTheContent) {
    // PNG content under a .jpg name, passed with the JPEG id, must still convert by what the file
    // holds.
    std::string path = make_image("really-png.jpg", "PNG");
    platform::JpegImage jpeg;
    std::string why;
    ASSERT_TRUE(platform::convert_to_jpeg(path, platform::kImageJpeg, jpeg, why)) << why;
    EXPECT_EQ(jpeg.width, 40);
}

TEST_F(ImageKit, RefusesWhatIsNotARasterImage) {
    std::string png = make_image("real.png", "PNG");
    // SVG is a vector format, so it must not be drawn just because the file name ends in .png.
    const std::string svg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                            "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>";
    // An MSL script that would copy the real PNG to written.png if it ran; the last check makes
    // sure it never did.
    const std::string msl = "<?xml version=\"1.0\"?><image><read filename=\"" + png + "\"/><write filename=\"" +
                            dir.path() + "written.png\"/></image>";
    struct Case {
        const char* name;
        std::string path;
        int id;
    };
    std::string fifo = dir.path() + "pipe.png";
    // A FIFO with no writer would block a reader, so the conversion must not wait on it.
    EXPECT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const Case cases[] = {
        {"fifo", fifo, platform::kImagePng},
        {"endless device", "/dev/zero", platform::kImagePng},
        {"folder", dir.path(), platform::kImagePng},
        {"text file", dir.write("note.txt", "just some words\nand more\n"), platform::kImageJpeg},
        {"text named png", dir.write("note.png", "just some words\n"), platform::kImagePng},
        {"svg named png", dir.write("pic.png", svg), platform::kImagePng},
        {"msl script", dir.write("script.msl", msl), platform::kImageJpeg},
        {"postscript", dir.write("doc.bmp", "%!PS-Adobe-3.0\nshowpage\n"), platform::kImageBmp},
        {"pdf", dir.write("doc.gif", "%PDF-1.4\n%%EOF\n"), platform::kImageGif},
        {"msl prefix", "msl:" + dir.path() + "script.msl", platform::kImageJpeg},
        {"png prefix", "png:" + png, platform::kImagePng},
        {"missing", dir.path() + "missing.png", platform::kImagePng},
        {"empty", dir.write("empty.png", ""), platform::kImagePng},
    };
    for (const Case& c : cases) {
        platform::JpegImage jpeg;
        std::string why;
        EXPECT_FALSE(platform::convert_to_jpeg(c.path, c.id, jpeg, why)) << c.name;
        // Every refusal must give a reason and leave the bytes empty.
        EXPECT_FALSE(why.empty()) << c.name;
        EXPECT_TRUE(jpeg.bytes.empty()) << c.name;
    }
    EXPECT_FALSE(platform::file_exists(dir.path() + "written.png"));
}

TEST_F(ImageKit, EnhancedMetafilesAreRefusedWithAReason) {
    // An 88-byte EMF header: record type 1 at byte 0, record size 88 at byte 4 and the signature "
    // EMF" at byte 40.
    std::string emf(88, '\0');
    emf[0] = 1;
    emf[4] = 88;
    emf.replace(40, 4, " EMF");
    platform::JpegImage jpeg;
    std::string why;
    EXPECT_FALSE(platform::convert_to_jpeg(dir.write("drawing.emf", emf), platform::kImageWmf, jpeg, why));
    EXPECT_EQ("EMF images cannot be read on this system", why);
}

}  // namespace
