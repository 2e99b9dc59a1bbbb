#include "Pitwarden.h"

#ifdef _WIN32
#include <iostream>

#include "ScmMain.h"
#include "WindowsScmLayer.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same program is the console service, the Windows service and its installer.
  WindowsScmLayer layer;
  return ScmMain::main(
      argc, argv, layer, layer, Pitwarden::main,
      [](const ManagedRun& managed) { return Pitwarden::run(&managed); }, std::cout, std::cerr);
#else
  return Pitwarden::main(argc, argv);
#endif
}
