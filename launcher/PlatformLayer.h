#pragma once

#include <cstddef>

namespace pitwarden::launcher {

// The registry roots a reg: token may name.
enum class RegistryRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// Outcome of reading one registry value, as RegQueryValueExA tells it apart.
enum class RegistryRead {
  kOk,        // the data was written and its byte count stored
  kNoKey,     // the subkey does not exist or cannot be opened for reading
  kNoValue,   // the value does not exist or cannot be read
  kMoreData,  // the value exists but its data does not fit the buffer
};

// Everything the launcher asks of the operating system and its run-time library. The launcher's
// logic takes it as a parameter, so that its rules can be exercised with a fake on any system.
class PlatformLayer {
 public:
  virtual ~PlatformLayer() = default;

  // Hands the command to the command processor, waits for it and returns its exit status.
  virtual int runSystem(const char* command) = 0;

  // Whether any file matches the path.
  virtual bool fileExists(const char* path) = 0;

  // The value of an environment variable, or nullptr when it is not set.
  virtual const char* getEnvironmentVariable(const char* name) = 0;

  // Opens the subkey under the root for reading, reads the value into data (capacity *size
  // bytes; an empty value name is the key's unnamed value), stores the byte count read in *size
  // and closes the key again.
  virtual RegistryRead readRegistryValue(RegistryRoot root, const char* subkey,
                                         const char* valueName, char* data, std::size_t* size) = 0;

  // The full file name of the loaded module of that name, or of the running program when no
  // loaded module has it, as GetModuleFileNameA reports it: the length written, 0 on failure,
  // size when the name did not fit.
  virtual std::size_t moduleFileName(const char* moduleName, char* buffer, std::size_t size) = 0;

  // Shows a message box with no owner window, a single OK button and no icon, and returns when
  // the user has closed it.
  virtual void showMessage(const char* caption, const char* text) = 0;

  // Separates a directory from the name inside it.
  virtual char pathSeparator() const = 0;

  // Separates the elements of the search path.
  virtual char pathListSeparator() const = 0;

  // Ending of an executable's file name ("" where programs have none).
  virtual const char* executableSuffix() const = 0;
};

}  // namespace pitwarden::launcher
