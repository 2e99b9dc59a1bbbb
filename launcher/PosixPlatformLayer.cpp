#include "PosixPlatformLayer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FixedText.h"

namespace pitwarden::launcher {

namespace {

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // standard error is gone: the tail is still kept
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// While the command runs, the launcher leaves SIGINT and SIGQUIT to it, as system() does, and
// outlives a standard error whose reader went away.
class SignalsLeftToCommand {
 public:
  SignalsLeftToCommand() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &interrupt_);
    sigaction(SIGQUIT, &ignore, &quit_);
    sigaction(SIGPIPE, &ignore, &pipe_);
  }
  ~SignalsLeftToCommand() { restore(); }
  SignalsLeftToCommand(const SignalsLeftToCommand&) = delete;
  SignalsLeftToCommand& operator=(const SignalsLeftToCommand&) = delete;

  void restore() {
    sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
    sigaction(SIGPIPE, &pipe_, nullptr);
  }

 private:
  struct sigaction interrupt_ = {};
  struct sigaction quit_ = {};
  struct sigaction pipe_ = {};
};

// Copies what the command writes to its standard error on to the launcher's, keeping its end,
// until every writer has closed it, or a while after the command ended (a process the command
// left behind may hold it). Reaps the command; returns its wait status.
int copyErrors(int errors, pid_t child, ErrorTail& tail) {
  using Clock = std::chrono::steady_clock;
  int waitStatus = 0;
  bool ended = false;
  Clock::time_point deadline;
  for (;;) {
    int timeout = 100;
    if (ended) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        break;
      }
      timeout = static_cast<int>(left.count());
    }
    pollfd readable = {errors, POLLIN, 0};
    const int ready = poll(&readable, 1, timeout);
    if (ready > 0) {
      char chunk[4096];
      const ssize_t got = read(errors, chunk, sizeof chunk);
      if (got > 0) {
        writeAll(STDERR_FILENO, chunk, static_cast<std::size_t>(got));
        tail.add(chunk, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || errno != EINTR) {
        break;
      }
    } else if (ready < 0 && errno != EINTR) {
      break;
    }
    if (!ended && waitpid(child, &waitStatus, WNOHANG) == child) {
      ended = true;
      deadline =
          Clock::now() + std::chrono::milliseconds(PosixPlatformLayer::kErrorDrainMilliseconds);
    }
  }
  while (!ended && waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  return waitStatus;
}

}  // namespace

int PosixPlatformLayer::runSystem(const char* command, CommandTrace& trace) {
  std::fflush(nullptr);
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) {
    trace.started = false;
    copyText(trace.systemText, std::strerror(errno));
    return -1;
  }
  SignalsLeftToCommand signals;
  const pid_t child = fork();
  if (child == 0) {
    signals.restore();
    dup2(errors[1], STDERR_FILENO);
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    const char* reason = std::strerror(errno);
    writeAll(STDERR_FILENO, "/bin/sh: ", 9);
    writeAll(STDERR_FILENO, reason, std::strlen(reason));
    _exit(127);
  }
  const int forkError = errno;
  close(errors[1]);
  if (child < 0) {
    close(errors[0]);
    trace.started = false;
    copyText(trace.systemText, std::strerror(forkError));
    return -1;
  }
  ErrorTail tail;
  const int waitStatus = copyErrors(errors[0], child, tail);
  close(errors[0]);
  tail.copyTo(trace.errorTail);
  if (WIFEXITED(waitStatus)) {
    return WEXITSTATUS(waitStatus);
  }
  if (WIFSIGNALED(waitStatus)) {
    // A command killed by a signal reports the status a shell gives it.
    std::snprintf(trace.systemText, sizeof trace.systemText, "ended by signal %d (%s)",
                  WTERMSIG(waitStatus), strsignal(WTERMSIG(waitStatus)));
    return 128 + WTERMSIG(waitStatus);
  }
  return -1;
}

void PosixPlatformLayer::waitForKey(const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  while (poll(&input, 1, kKeyWaitSeconds * 1000) < 0 && errno == EINTR) {
  }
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
