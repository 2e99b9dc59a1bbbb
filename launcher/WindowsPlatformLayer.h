#pragma once

#include "PlatformLayer.h"

namespace pitwarden::launcher {

// The launcher's platform on Windows: the run-time library's system, _findfirst and getenv, the
// registry, the module file name and MessageBoxA.
class WindowsPlatformLayer : public PlatformLayer {
 public:
  int runSystem(const char* command) override;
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
