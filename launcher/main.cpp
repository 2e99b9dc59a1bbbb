#include "CommandTemplate.h"
#include "Launcher.h"

#ifdef _WIN32
#include "WindowsPlatformLayer.h"

// Asks the MinGW start-up code to expand wildcards in the arguments before main sees them.
extern "C" {
int _dowildcard = -1;
}

using PlatformOfThisBuild = pitwarden::launcher::WindowsPlatformLayer;
#else
#include "PosixPlatformLayer.h"

using PlatformOfThisBuild = pitwarden::launcher::PosixPlatformLayer;
#endif

int main(int argc, char** argv, char** envp) {
  PlatformOfThisBuild platform;
  return pitwarden::launcher::launch(platform, pitwarden::launcher::commandTemplate, argc, argv,
                                     envp);
}
