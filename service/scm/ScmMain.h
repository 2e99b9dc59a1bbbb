#pragma once

#include <functional>
#include <ostream>

#include "ScmRunLayer.h"
#include "ScmRunner.h"
#include "ScmSetupLayer.h"

// The program's entry on Windows: installs or removes the service (--install-service,
// --uninstall-service), runs as the service when the service control manager started it, and
// otherwise is the console program it has always been (`console`: Pitwarden::main).
class ScmMain {
 public:
  using Console = std::function<int(int argc, char** argv)>;

  static int main(int argc, char** argv, ScmRunLayer& runLayer, ScmSetupLayer& setupLayer,
                  const Console& console, const ScmRunner::Run& run, std::ostream& out,
                  std::ostream& err);
};
