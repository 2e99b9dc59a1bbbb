#include <cstdlib>
#include <cstring>
#include <string>

#include "SystemDirectories.h"

// Outside Windows the Windows directory is whatever the environment variable WINDIR names, as a
// Windows process would see it; the system directory is its system32 subdirectory.
namespace osbridge {

namespace {

constexpr std::uint32_t kEnvironmentVariableNotFound = 203;

thread_local std::uint32_t threadLastError = 0;

std::uint32_t copyOut(const std::string& text, char* buffer, std::uint32_t size) {
  if (text.size() + 1 > size) {
    return static_cast<std::uint32_t>(text.size() + 1);
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<std::uint32_t>(text.size());
}

// An empty WINDIR names no directory, so it counts as unset.
const char* windowsDirectoryVariable() {
  const char* value = std::getenv("WINDIR");
  if (value == nullptr || *value == '\0') {
    threadLastError = kEnvironmentVariableNotFound;
    return nullptr;
  }
  return value;
}

}  // namespace

std::uint32_t windowsDirectory(char* buffer, std::uint32_t size) {
  const char* directory = windowsDirectoryVariable();
  return directory == nullptr ? 0 : copyOut(directory, buffer, size);
}

std::uint32_t systemDirectory(char* buffer, std::uint32_t size) {
  const char* directory = windowsDirectoryVariable();
  return directory == nullptr ? 0 : copyOut(std::string(directory) + "/system32", buffer, size);
}

std::uint32_t lastError() {
  return threadLastError;
}

}  // namespace osbridge
