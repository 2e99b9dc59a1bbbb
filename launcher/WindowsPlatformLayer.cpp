#include "WindowsPlatformLayer.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Copies what the command writes to its standard error on to the launcher's own, keeping its
// end. Shared by the launcher and the thread that reads the pipe; the thread owns it, so that a
// reader the launcher stops waiting for still has it.
struct ErrorCopy {
  HANDLE pipe = nullptr;     // the pipe's read end
  HANDLE console = nullptr;  // a handle of the launcher's own standard error, or none
  CRITICAL_SECTION lock;
  ErrorTail tail;
};

DWORD WINAPI copyErrors(void* parameter) {
  auto* copy = static_cast<ErrorCopy*>(parameter);
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(copy->pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    if (copy->console != nullptr) {
      DWORD written = 0;
      WriteFile(copy->console, chunk, got, &written, nullptr);
    }
    EnterCriticalSection(&copy->lock);
    copy->tail.add(chunk, got);
    LeaveCriticalSection(&copy->lock);
  }
  return 0;
}

// While the command runs, Ctrl+C and Ctrl+Break are the command's to act on: the launcher waits
// for it to end and reports its status. (A handler, not SetConsoleCtrlHandler(nullptr, TRUE),
// which the command would inherit.)
BOOL WINAPI leaveToCommand(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// The command's standard error goes into a pipe that copyErrors reads, from when it is made
// until end() is called.
class ErrorPipe {
 public:
  ErrorPipe() {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
      return;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::fflush(stderr);
    // The launcher's standard error, kept aside: _dup2 closes the handle it replaces.
    savedFd_ = _dup(2);
    HANDLE console = nullptr;
    if (savedFd_ >= 0) {
      DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(savedFd_)),
                      GetCurrentProcess(), &console, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    const int writeFd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_BINARY);
    if (writeFd < 0 || _dup2(writeFd, 2) != 0) {
      if (writeFd >= 0) {
        _close(writeFd);
      } else {
        CloseHandle(writeEnd);
      }
      CloseHandle(readEnd);
      if (console != nullptr) {
        CloseHandle(console);
      }
      if (savedFd_ >= 0) {
        _close(savedFd_);
        savedFd_ = -1;
      }
      return;
    }
    _close(writeFd);
    // The command processor takes its standard error from here, and from the C run-time's
    // table that _dup2 changed.
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    copy_ = new ErrorCopy;
    copy_->pipe = readEnd;
    copy_->console = console;
    InitializeCriticalSection(&copy_->lock);
    reader_ = CreateThread(nullptr, 0, copyErrors, copy_, 0, nullptr);
    if (reader_ == nullptr) {
      restore();
      release(copy_);
      copy_ = nullptr;
    }
  }
  ErrorPipe(const ErrorPipe&) = delete;
  ErrorPipe& operator=(const ErrorPipe&) = delete;

  // Gives the launcher its standard error back and waits, for a while at most, until every
  // writer has closed the pipe; tail receives the command's last lines.
  void end(char (&tail)[ErrorTail::kSize]) {
    if (copy_ == nullptr) {
      return;
    }
    restore();
    if (WaitForSingleObject(reader_, WindowsPlatformLayer::kErrorDrainMilliseconds) !=
        WAIT_OBJECT_0) {
      // A process the command left behind holds the pipe: the reader stops reading.
      CancelSynchronousIo(reader_);
    }
    const bool readerEnded = WaitForSingleObject(reader_, 1000) == WAIT_OBJECT_0;
    EnterCriticalSection(&copy_->lock);
    copy_->tail.copyTo(tail);
    LeaveCriticalSection(&copy_->lock);
    CloseHandle(reader_);
    if (readerEnded) {
      release(copy_);
    }
    // Otherwise the reader keeps its copy for as long as it reads; the launcher ends soon.
    copy_ = nullptr;
  }

 private:
  // Gives the launcher its standard error back, which closes its hold on the pipe's write end.
  void restore() {
    std::fflush(stderr);
    if (savedFd_ >= 0) {
      _dup2(savedFd_, 2);
      _close(savedFd_);
      savedFd_ = -1;
      SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    } else {
      _close(2);
      SetStdHandle(STD_ERROR_HANDLE, nullptr);
    }
  }

  static void release(ErrorCopy* copy) {
    CloseHandle(copy->pipe);
    if (copy->console != nullptr) {
      CloseHandle(copy->console);
    }
    DeleteCriticalSection(&copy->lock);
    delete copy;
  }

  int savedFd_ = -1;
  ErrorCopy* copy_ = nullptr;
  HANDLE reader_ = nullptr;
};

// What Windows says of an exit status that is an error status of its own (a crash, a library
// that cannot be found: severity "error", not a customer's code), with the code; "" for any
// other exit status.
void describeStatus(int status, char (&text)[sizeof CommandTrace::systemText]) {
  const DWORD code = static_cast<DWORD>(status);
  if ((code & 0xE0000000u) != 0xC0000000u) {
    return;
  }
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  char message[sizeof text] = {};
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleA("ntdll.dll"), code, 0, message, sizeof message, nullptr);
  // A message with places for details it was not given would show them as %-codes.
  if (length == 0 || std::strchr(message, '%') != nullptr) {
    return;
  }
  // One line, without the title in braces some messages start with.
  const char* start = message;
  if (*start == '{') {
    const char* close = std::strchr(start, '}');
    start = close == nullptr ? start : close + 1;
  }
  std::size_t used = std::strlen(text);
  appendText(text, " ");
  ++used;
  for (const char* c = start; *c != '\0' && used + 1 < sizeof text; ++c) {
    const char shown = (*c == '\r' || *c == '\n') ? ' ' : *c;
    if (shown == ' ' && (text[used - 1] == ' ')) {
      continue;
    }
    text[used++] = shown;
    text[used] = '\0';
  }
  while (used > 0 && text[used - 1] == ' ') {
    text[--used] = '\0';
  }
}

}  // namespace

int WindowsPlatformLayer::runSystem(const char* command, CommandTrace& trace) {
  // system() hands the line to "cmd /c", which takes the first and the last double quote off
  // a line holding more than two of them or any of & < > ( ) @ ^ |: the usual quoted
  // "C:\Program Files (x86)\..." would lose its quotes and be cut at the blank. One more pair
  // around the whole line is the pair it takes off, so the line runs as it was given.
  char line[kCommandSize + 2];
  if (!copyText(line, "\"") || !appendText(line, command) || !appendText(line, "\"")) {
    showError(*this, "Error", "The command is longer than 511 characters; nothing was run.");
    return -1;
  }
  std::fflush(nullptr);
  if (std::system(nullptr) == 0) {
    trace.started = false;
    copyText(trace.systemText, "no command processor was found (ComSpec)");
    return -1;
  }
  SetConsoleCtrlHandler(leaveToCommand, TRUE);
  ErrorPipe errors;
  const int status = std::system(line);
  errors.end(trace.errorTail);
  SetConsoleCtrlHandler(leaveToCommand, FALSE);
  describeStatus(status, trace.systemText);
  return status;
}

bool WindowsPlatformLayer::consoleIsOwn() {
  // A console made for the launcher has only the launcher attached; one the user opened also
  // has the shell. A service manager gives no console, or input that is not one.
  DWORD processes[2];
  DWORD mode = 0;
  return GetConsoleProcessList(processes, 2) == 1 &&
         GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

void WindowsPlatformLayer::waitForKey(const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  const ULONGLONG end = GetTickCount64() + kKeyWaitMilliseconds;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end || WaitForSingleObject(input, static_cast<DWORD>(end - now)) != WAIT_OBJECT_0) {
      return;
    }
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputA(input, &record, 1, &read)) {
      return;
    }
    if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
      return;
    }
  }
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
