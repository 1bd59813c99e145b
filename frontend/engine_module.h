// The entry point of the stamping engine module (pagestamp-engine.so), which
// holds the engine, the PDF generator and every call into the reader library.
// The program loads it when a run stamps its first file, after that file's
// copy has started: loading the reader library and the libraries it brings
// takes milliseconds, which the copy then no longer waits for.
#pragma once

#include "platform/files.h"

namespace frontend {
class EngineDocument;
}

// The interface the module and the program were built with; a module of
// another build is refused rather than called.
constexpr int kEngineInterface = 1;

extern "C" {

struct PagestampEngine {
    int interface;
    // A new document of the engine; throws std::bad_alloc when memory runs out.
    frontend::EngineDocument* (*newDocument)();
    // Keeps the engine's run-wide state (the reader's settings) from the first
    // file of a run to the end of the run, instead of from file to file.
    void (*holdRun)();
    void (*releaseRun)();
    // Notes the engine's temporary files in the program's list, which the
    // program's signal handlers remove; called once, before any document.
    void (*noteTemporariesIn)(const platform::TemporaryList* list);
};

const PagestampEngine* pagestamp_engine();
}

// The file name of the module, looked for in the program's own folder, and the
// name of its entry point.
#define ENGINE_MODULE_NAME "pagestamp-engine.so"
#define ENGINE_ENTRY_NAME "pagestamp_engine"
