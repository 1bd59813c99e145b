// The stamping engine module's entry point: the engine's documents and its
// run-wide state, handed to the program that loaded the module.
#include <memory>

#include "frontend/engine_module.h"
#include "frontend/stamp_engine.h"
#include "stamping/stamp_document.h"

namespace {

std::unique_ptr<StampEngineHold> run_hold;

frontend::EngineDocument* new_document() { return frontend::new_engine_document().release(); }

void hold_run() {
    if (!run_hold) run_hold = std::make_unique<StampEngineHold>();
}

void release_run() { run_hold.reset(); }

void note_temporaries_in(const platform::TemporaryList* list) { platform::note_temporaries_in(*list); }

const PagestampEngine kEngine{kEngineInterface, new_document, hold_run, release_run, note_temporaries_in};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PagestampEngine* pagestamp_engine() { return &kEngine; }
