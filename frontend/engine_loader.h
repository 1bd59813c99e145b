// The program's side of the engine module: documents of the engine, the
// module loaded when the first is asked for.
#pragma once

#include <memory>

#include "frontend/stamp_engine.h"

namespace frontend {

// A document of the engine module. When the module cannot be loaded, a
// document whose open fails with the reason, so that each file fails with it.
std::unique_ptr<EngineDocument> engine_module_document();

// Held by the program for its run: the engine's run-wide state, once the
// module is loaded, lasts until the hold ends.
class EngineRunHold {
public:
    EngineRunHold() = default;
    ~EngineRunHold();
    EngineRunHold(const EngineRunHold&) = delete;
    EngineRunHold& operator=(const EngineRunHold&) = delete;
};

}  // namespace frontend
