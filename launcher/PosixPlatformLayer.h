#pragma once

#include "PlatformLayer.h"

namespace pitwarden::launcher {

// The launcher's platform on POSIX systems: /bin/sh runs the command, /proc/self/exe names the
// program's file, and the message box is a line on standard error. There is no registry, so
// every registry key fails to open. A terminal is never the launcher's own: a failure never
// holds it.
class PosixPlatformLayer : public PlatformLayer {
 public:
  // How long the command's standard error is still read after the command ended, for a process
  // it left behind that holds it open.
  static constexpr int kErrorDrainMilliseconds = 2000;
  // How long waitForKey waits.
  static constexpr int kKeyWaitSeconds = 600;

  int runSystem(const char* command, CommandTrace& trace) override;
  bool consoleIsOwn() override { return false; }
  void waitForKey(const char* prompt) override;
  bool fileExists(const char* path) override;
  const char* getEnvironmentVariable(const char* name) override;
  RegistryRead readRegistryValue(RegistryRoot root, const char* subkey, const char* valueName,
                                 char* data, std::size_t* size) override;
  std::size_t moduleFileName(const char* moduleName, char* buffer, std::size_t size) override;
  void showMessage(const char* caption, const char* text) override;
  char pathSeparator() const override { return '/'; }
  char pathListSeparator() const override { return ':'; }
  const char* executableSuffix() const override { return ""; }
};

}  // namespace pitwarden::launcher
