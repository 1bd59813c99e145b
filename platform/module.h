// Modules of the program: shared objects that it loads from its own folder
// when a run first needs what they hold, so that runs which do not need them
// never pay for loading them and the libraries they bring.
#pragma once

#include <string>

namespace platform {

// Loads the module `name` from the program's own folder only (neither the
// current folder nor the library search path can choose the code that runs)
// and gives its entry point `entry`; null, with `why` set, when it cannot be
// loaded. `what` names the module in the reason ("the image kit module").
// The module stays loaded for the rest of the process.
void* load_program_module(const std::string& what, const char* name, const char* entry, std::string& why);

}  // namespace platform
