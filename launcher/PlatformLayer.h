#pragma once

#include <cstddef>

#include "ErrorTail.h"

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

// What the launcher learns of a command it ran, besides its exit status, to say why it failed.
struct CommandTrace {
  // false: the command processor could not be run at all (systemText says why).
  bool started = true;
  // The system's words for why the command processor could not be run, or for what the exit
  // status means where it has a meaning of its own (a crash, a missing library, a signal);
  // "" when the system has nothing to say.
  char systemText[256] = {};
  // The last lines the command wrote to its standard error (see ErrorTail).
  char errorTail[ErrorTail::kSize] = {};
};

// Everything the launcher asks of the operating system and its run-time library. The launcher's
// logic takes it as a parameter, so that its rules can be exercised with a fake on any system.
class PlatformLayer {
 public:
  virtual ~PlatformLayer() = default;

  // Hands the command to the command processor, waits for it and returns its exit status (-1
  // when the command processor could not be run). What the command writes to its standard error
  // still reaches the launcher's own as it is written, and its last lines go into trace.
  virtual int runSystem(const char* command, CommandTrace& trace) = 0;

  // Whether the launcher's console was made for it alone: it was started by a double-click or a
  // shortcut, not from a terminal the user opened nor by a service manager. Asked before the
  // command runs, since the command shares the console.
  virtual bool consoleIsOwn() = 0;

  // Prints the prompt on the console and waits until a key is pressed, or the wait's bound has
  // passed.
  virtual void waitForKey(const char* prompt) = 0;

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
