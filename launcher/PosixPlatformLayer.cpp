#include "PosixPlatformLayer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace pitwarden::launcher {

int PosixPlatformLayer::runSystem(const char* command) {
  std::fflush(nullptr);
  const int status = std::system(command);
  if (status == -1) {
    return -1;
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  // A command killed by a signal reports the status a shell gives it.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool PosixPlatformLayer::fileExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

const char* PosixPlatformLayer::getEnvironmentVariable(const char* name) {
  return std::getenv(name);
}

RegistryRead PosixPlatformLayer::readRegistryValue(RegistryRoot /*root*/, const char* /*subkey*/,
                                                   const char* /*valueName*/, char* /*data*/,
                                                   std::size_t* size) {
  *size = 0;
  return RegistryRead::kNoKey;
}

std::size_t PosixPlatformLayer::moduleFileName(const char* /*moduleName*/, char* buffer,
                                               std::size_t size) {
  // Only the program's own file is loaded under a program name here.
  if (size == 0) {
    return 0;
  }
  const ssize_t length = readlink("/proc/self/exe", buffer, size);
  if (length <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  if (static_cast<std::size_t>(length) >= size) {
    buffer[size - 1] = '\0';
    return size;
  }
  buffer[length] = '\0';
  return static_cast<std::size_t>(length);
}

void PosixPlatformLayer::showMessage(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

}  // namespace pitwarden::launcher
