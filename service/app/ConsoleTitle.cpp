#include "ConsoleTitle.h"

#ifdef _WIN32
#include <windows.h>
#endif

void ConsoleTitle::set([[maybe_unused]] const std::string& title) {
#ifdef _WIN32
  // Without a console (started detached) there is no title to set, and nothing to tell.
  SetConsoleTitleA(title.c_str());
#endif
}
