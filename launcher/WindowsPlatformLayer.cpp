#include "WindowsPlatformLayer.h"

#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdlib>

#include "FixedText.h"
#include "Launcher.h"

namespace pitwarden::launcher {

namespace {

HKEY rootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kClassesRoot:
      return HKEY_CLASSES_ROOT;
    case RegistryRoot::kCurrentUser:
      return HKEY_CURRENT_USER;
    case RegistryRoot::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegistryRoot::kUsers:
      return HKEY_USERS;
  }
  return HKEY_CURRENT_USER;
}

}  // namespace

int WindowsPlatformLayer::runSystem(const char* command) {
  // system() hands the line to "cmd /c", which takes the first and the last double quote off
  // a line holding more than two of them or any of & < > ( ) @ ^ |: the usual quoted
  // "C:\Program Files (x86)\..." would lose its quotes and be cut at the blank. One more pair
  // around the whole line is the pair it takes off, so the line runs as it was given.
  char line[kCommandSize + 2];
  if (!copyText(line, "\"") || !appendText(line, command) || !appendText(line, "\"")) {
    showError(*this, "Error", "The command is longer than 511 characters; nothing was run.");
    return -1;
  }
  return std::system(line);
}

bool WindowsPlatformLayer::fileExists(const char* path) {
  _finddata_t found;
  const intptr_t handle = _findfirst(path, &found);
  if (handle == -1) {
    return false;
  }
  _findclose(handle);
  return true;
}

const char* WindowsPlatformLayer::getEnvironmentVariable(const char* name) {
  return std::getenv(name);
}

RegistryRead WindowsPlatformLayer::readRegistryValue(RegistryRoot root, const char* subkey,
                                                     const char* valueName, char* data,
                                                     std::size_t* size) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(rootKey(root), subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    *size = 0;
    return RegistryRead::kNoKey;
  }
  DWORD length = *size > ULONG_MAX ? ULONG_MAX : static_cast<DWORD>(*size);
  const LONG status =
      RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &length);
  RegCloseKey(key);
  if (status == ERROR_MORE_DATA) {
    *size = 0;
    return RegistryRead::kMoreData;
  }
  if (status != ERROR_SUCCESS) {
    *size = 0;
    return RegistryRead::kNoValue;
  }
  *size = length;
  return RegistryRead::kOk;
}

std::size_t WindowsPlatformLayer::moduleFileName(const char* moduleName, char* buffer,
                                                 std::size_t size) {
  const DWORD capacity = size > ULONG_MAX ? ULONG_MAX : static_cast<DWORD>(size);
  return GetModuleFileNameA(GetModuleHandleA(moduleName), buffer, capacity);
}

void WindowsPlatformLayer::showMessage(const char* caption, const char* text) {
  MessageBoxA(nullptr, text, caption, 0);
}

}  // namespace pitwarden::launcher
