// Sample inputs for seeds, and the generator handle that readers of the
// generator write into, shared by the fuzz targets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct GenHandle;

namespace fuzz {

// A generator handle with an open document whose output stays in memory.
class MemoryHandle {
public:
    MemoryHandle();
    ~MemoryHandle();
    MemoryHandle(const MemoryHandle&) = delete;
    MemoryHandle& operator=(const MemoryHandle&) = delete;
    GenHandle* get() const { return h_; }

private:
    GenHandle* h_;
};

// Has the generator's image reader of a type ("jpeg", "tiff", "gif", "png")
// read the bytes as an image file and write its XObject; the image index, or
// -1 when the reader refused the file.
int read_generator_image(const char* type, std::string_view bytes, const char* option = "", int value = 0);

// An image of w x h pixels in an image kit format ("PNG", "GIF", "TIFF",
// "JPEG", "BMP" ...), with a colour gradient; options are the kit's
// "key=value" image options (such as "jpeg:sampling-factor=2x2").
std::string make_image(const std::string& format, int w, int h, const std::vector<std::string>& options = {});

// A PDF page: its size, rotation and content operators.
struct SamplePage {
    double width = 300;
    double height = 400;
    int rotate = 0;
    std::string content = "q 0 0 1 rg 20 20 100 100 re f Q 2 w 10 10 m 200 300 l S";
};

// A PDF written by the project's generator (classic cross-reference table).
std::string make_pdf(const std::vector<SamplePage>& pages, const std::string& title = "");

// The PDF run through qpdf with these options; empty when qpdf fails or is missing.
std::string qpdf_variant(const std::string& pdf, const std::string& options);

}  // namespace fuzz
