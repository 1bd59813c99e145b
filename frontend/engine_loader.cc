/*
 * Loads the engine module on the first request for a document and keeps the outcome for the rest
 * of the process. A module whose entry point returns null or a different interface number is
 * refused, and its reason is kept. A module that is accepted has its temporaries noted in the
 * program's list before any document is made. engine_module_document hands out the engine's
 * documents, or an UnloadedEngine that reports the kept reason, and takes the engine's run hold on
 * the first success. EngineRunHold's destructor gives that hold back.
 */
#include "frontend/engine_loader.h"

#include <string>
#include <vector>

#include "frontend/engine_module.h"
#include "platform/files.h"
#include "platform/module.h"

namespace frontend {

namespace {

struct LoadedEngine {
    const PagestampEngine* engine = nullptr;
    std::string why;
    bool held = false;
};

// On any refusal the engine stays null, with the reason in why (from load_program_module, or the
// interface message below); noteTemporariesIn runs here, before any document, as the module
// requires.
LoadedEngine load_engine() {
    LoadedEngine loaded;
    auto entry = reinterpret_cast<const PagestampEngine* (*)()>(
        platform::load_program_module("the stamping engine module", ENGINE_MODULE_NAME, ENGINE_ENTRY_NAME, loaded.why));
    if (!entry) return loaded;
    const PagestampEngine* engine = entry();
    if (!engine || engine->interface != kEngineInterface) {
        loaded.why = std::string("the stamping engine module ") + ENGINE_MODULE_NAME +
                     " belongs to another build of the program";
        return loaded;
    }
    const platform::TemporaryList temporaries = platform::own_temporary_list();
    engine->noteTemporariesIn(&temporaries);
    loaded.engine = engine;
    return loaded;
}

// The module as its loading left it; null until a document was first asked for.
LoadedEngine* tried_engine = nullptr;

// Loaded on first use, once per process.
LoadedEngine& loaded_engine() {
    // A function-local static, so load_engine runs once even when it fails; later calls reuse the
    // same reason instead of trying again.
    static LoadedEngine loaded = load_engine();
    // Recorded so the EngineRunHold destructor can reach the result without triggering a load
    // itself.
    tried_engine = &loaded;
    return loaded;
}

// Stands for the engine when its module cannot be loaded: every file fails
// to open, with the reason.
class UnloadedEngine : public EngineDocument {
public:
    explicit UnloadedEngine(std::string why) : why_(std::move(why)) {}
    int open(const std::string&, const WorkFile&, const std::string*, const std::string*, std::string& why) override {
        why = why_;
        return 0;
    }
    int pageCount() override { return 0; }
    void setOutputName(const std::string&) override {}
    std::vector<int> customPages(const std::string&, int) override { return {}; }
    void setPageFlags(const std::vector<char>&) override {}
    int stamp(const std::vector<PlannedStamp>&, std::string& why) override {
        why = why_;
        return 0;
    }
    std::vector<UndrawnStamp> undrawnStamps() override { return {}; }
    bool close(std::string&) override { return true; }

private:
    std::string why_;
};

}  // namespace

std::unique_ptr<EngineDocument> engine_module_document() {
    LoadedEngine& loaded = loaded_engine();
    if (!loaded.engine) return std::make_unique<UnloadedEngine>(loaded.why);
    // holdRun is called at most once per process, on the first document after a successful load.
    if (!loaded.held) {
        loaded.engine->holdRun();
        loaded.held = true;
    }
    return std::unique_ptr<EngineDocument>(loaded.engine->newDocument());
}

EngineRunHold::~EngineRunHold() {
    // Nothing to release when no document was ever asked for, or when the load failed and no hold
    // was taken.
    if (!tried_engine || !tried_engine->held) return;
    tried_engine->engine->releaseRun();
    tried_engine->held = false;
}

}  // namespace frontend
