#include "platform/image.h"

#include <dlfcn.h>

#include <mutex>
#include <new>

#include "platform/files.h"
#include "platform/imagekit/imagekit.h"

namespace platform {

namespace {

// The loaded image kit module, or the reason it cannot be used.
struct ImageKitModule {
    imagekit_to_jpeg_fn toJpeg = nullptr;
    std::string why;
};

std::string loader_error() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

// Loads the module from the program's own files only (where it is installed,
// or beside the program): neither the current folder nor the library search
// path can choose the code that runs. The module stays loaded for the rest of
// the process.
ImageKitModule load_module() {
    ImageKitModule kit;
    std::string path = program_file(ProgramFileKind::kModule, IMAGEKIT_MODULE_NAME);
    if (path.empty() || path[0] != '/') {
        kit.why = std::string("the image kit module ") + IMAGEKIT_MODULE_NAME +
                  " cannot be loaded: the program's own folder is unknown";
        return kit;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        kit.why = "the image kit module " + path + " cannot be loaded: " + loader_error();
        return kit;
    }
    dlerror();
    void* entry = dlsym(handle, IMAGEKIT_ENTRY_NAME);
    if (!entry) {
        kit.why = "the image kit module " + path + " has no entry point " + IMAGEKIT_ENTRY_NAME + ": " + loader_error();
        dlclose(handle);
        return kit;
    }
    kit.toJpeg = reinterpret_cast<imagekit_to_jpeg_fn>(entry);
    return kit;
}

// Loaded on first use and kept for the rest of the process. A load that
// failed (memory running out while one file was stamped) is tried again by
// the next use, so that it fails no later file. Images are converted in more
// than one thread (ahead, while a file is opened).
ImageKitModule image_kit() {
    static std::mutex lock;
    static ImageKitModule kit;
    std::lock_guard<std::mutex> hold(lock);
    if (!kit.toJpeg) kit = load_module();
    return kit;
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

// What the module hands back: the JPEG bytes or the reason.
struct KitOutput {
    std::string bytes;
    bool lost = false;
};

void take_output(void* context, const char* data, size_t size) {
    auto* output = static_cast<KitOutput*>(context);
    try {
        output->bytes.assign(data, size);
    } catch (const std::bad_alloc&) {
        output->lost = true;
    }
}

}  // namespace

bool convert_to_jpeg(const std::string& path, int formatId, JpegImage& out, std::string& why) {
    std::string bytes;
    if (!read_file(path, bytes, why)) return false;
    const ImageKitModule kit = image_kit();
    if (!kit.toJpeg) {
        why = kit.why;
        return false;
    }
    KitOutput output;
    JpegImage result;
    int ok = kit.toJpeg(bytes.data(), bytes.size(), formatId, &result.width, &result.height, take_output, &output);
    if (output.lost) {
        why = "out of memory for the converted image";
        return false;
    }
    if (!ok) {
        why = output.bytes;
        return false;
    }
    result.bytes = std::move(output.bytes);
    out = std::move(result);
    return true;
}

}  // namespace platform
