#pragma once

#include "PlatformLayer.h"

namespace pitwarden::launcher {

// The launcher's platform on Windows: the run-time library's system, _findfirst and getenv, the
// registry, the module file name, MessageBoxA and the console.
class WindowsPlatformLayer : public PlatformLayer {
 public:
  // How long the command's standard error is still read after the command ended, for a process
  // it left behind that holds it open.
  static constexpr unsigned long kErrorDrainMilliseconds = 2000;
  // How long waitForKey waits.
  static constexpr unsigned long kKeyWaitMilliseconds = 10 * 60 * 1000;

  int runSystem(const char* command, CommandTrace& trace) override;
  bool consoleIsOwn() override;
  void waitForKey(const char* prompt) override;
  bool fileExists(const char* path) override;
  const char* getEnvironmentVariable(const char* name) override;
  RegistryRead readRegistryValue(RegistryRoot root, const char* subkey, const char* valueName,
                                 char* data, std::size_t* size) override;
  std::size_t moduleFileName(const char* moduleName, char* buffer, std::size_t size) override;
  void showMessage(const char* caption, const char* text) override;
  char pathSeparator() const override { return '\\'; }
  char pathListSeparator() const override { return ';'; }
  const char* executableSuffix() const override { return ".exe"; }
};

}  // namespace pitwarden::launcher
