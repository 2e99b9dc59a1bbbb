/*
 * Passes the directory queries and the last-error code straight to Win32, so sizes and return
 * values keep Win32's meaning.
 */
#include <windows.h>

#include "SystemDirectories.h"

namespace osbridge {

std::uint32_t windowsDirectory(char* buffer, std::uint32_t size) {
  return GetWindowsDirectoryA(buffer, size);
}

std::uint32_t systemDirectory(char* buffer, std::uint32_t size) {
  return GetSystemDirectoryA(buffer, size);
}

std::uint32_t lastError() {
  return GetLastError();
}

}  // namespace osbridge
