/*
 * Opens a shared object by absolute path under program_folder, so dlopen never searches, and
 * resolves one symbol; the handle stays open on success, and each failure fills why with the
 * loader's message.
 */
#include "platform/module.h"

#include <dlfcn.h>

#include "platform/files.h"

namespace platform {

namespace {

std::string loader_error() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

}  // namespace

void* load_program_module(const std::string& what, const char* name, const char* entry, std::string& why) {
    std::string folder = program_folder();
    if (folder.empty() || folder[0] != '/') {
        why = what + " " + name + " cannot be loaded: the program's own folder is unknown";
        return nullptr;
    }
    std::string path = folder + name;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        why = what + " " + path + " cannot be loaded: " + loader_error();
        return nullptr;
    }
    // Clears any earlier loader error so that the message read after dlsym belongs to it.
    dlerror();
    void* found = dlsym(handle, entry);
    if (!found) {
        why = what + " " + path + " has no entry point " + entry + ": " + loader_error();
        dlclose(handle);
        return nullptr;
    }
    return found;
}

}  // namespace platform
