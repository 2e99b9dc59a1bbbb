#pragma once

#include "Launcher.h"

namespace pitwarden::launcher {

// The command template in the program's initialised data, NUL-terminated and zero-filled, set
// when the program is built. At run time the expanded template replaces it in memory.
extern char commandTemplate[kCommandTemplateSize];

}  // namespace pitwarden::launcher
