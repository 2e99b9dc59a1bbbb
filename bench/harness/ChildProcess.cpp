/*
 * Starts a program by fork and exec with its streams redirected, then watches, signals and reaps
 * it. The constructor does the work that allocates before the fork, so the child only opens files,
 * changes directory and execs. running() is the hub: it stores the wait status once the child is
 * reaped, and howItEnded(), terminate(), kill() and the destructor all depend on that stored
 * status.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace {

constexpr int EXEC_FAILED = 127;

// Runs in the forked child: only async-signal-safe calls, then exec. `pipeEnd` is the
// writing end of the output pipe, or -1.
[[noreturn]] void becomeProgram(const ChildProcess::Launch& launch, char* const* argv,
                                int pipeEnd) {
  // The log files are opened before chdir, so relative paths for them count from the parent's
  // directory, while a relative program path is resolved by execv from workingDirectory.
  const int in = ::open("/dev/null", O_RDONLY);
  const int out =
      pipeEnd >= 0 ? pipeEnd : ::open(launch.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(launch.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0 || ::chdir(launch.workingDirectory.c_str()) != 0) {
    ::_exit(EXEC_FAILED);
  }
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  ::execv(argv[0], argv);
  ::_exit(EXEC_FAILED);
}

// Slides a window of count lines over the file, so only the newest ones are held; a file that
// cannot be opened yields an empty text.
std::string tail(const std::filesystem::path& file, std::size_t count) {
  std::ifstream in(file);
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::move(line));
    if (lines.size() > count) {
      lines.pop_front();
    }
  }
  std::string text;
  for (const auto& line : lines) {
    text += "    " + line + "\n";
  }
  return text;
}

}  // namespace

ChildProcess::ChildProcess(Launch launch) : launch_(std::move(launch)) {
  std::vector<std::string> words{launch_.program.string()};
  words.insert(words.end(), launch_.arguments.begin(), launch_.arguments.end());
  std::vector<char*> argv;
  // These pointers lead into words, which must stay unchanged until the fork.
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  // The environment is changed in this (single-threaded) process around the fork rather
  // than in the child, where setenv is not safe to call.
  std::map<std::string, std::optional<std::string>> saved;
  for (const auto& [name, value] : launch_.environment) {
    const char* before = std::getenv(name.c_str());
    // nullopt records that the variable was unset, so the restore below removes it again rather
    // than leaving it empty.
    saved[name] = before ? std::optional<std::string>(before) : std::nullopt;
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  int pipeEnds[2] = {-1, -1};
  if (launch_.outputToPipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make an output pipe");
  }
  startedAt_ = Clock::now();
  pid_ = ::fork();
  if (pid_ == 0) {
    becomeProgram(launch_, argv.data(), pipeEnds[1]);
  }
  // Saved at once, because the close, fcntl and setenv calls below may overwrite errno before the
  // failure is reported.
  const int forkError = errno;
  if (launch_.outputToPipe) {
    ::close(pipeEnds[1]);
    outputPipe_.reset(pipeEnds[0]);
    ::fcntl(pipeEnds[0], F_SETFL, ::fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
  }
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  if (pid_ < 0) {
    throw std::system_error(forkError, std::generic_category(),
                            "cannot start " + launch_.program.string());
  }
}

ChildProcess::~ChildProcess() {
  kill();
}

bool ChildProcess::running() {
  if (status_) {
    return false;
  }
  int status = 0;
  // WNOHANG makes this a poll. Once the child is reaped, the system may reuse its pid, so the
  // status is kept and waitpid is not called again; terminate() and kill() ask here before they
  // send a signal.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

bool ChildProcess::reapWithin(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (running()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ChildProcess::howItEnded() const {
  if (!status_) {
    return "still running";
  }
  if (WIFEXITED(*status_)) {
    const int code = WEXITSTATUS(*status_);
    return "exit status " + std::to_string(code) +
           (code == EXEC_FAILED ? " (could not be started?)" : "");
  }
  if (WIFSIGNALED(*status_)) {
    const int signal = WTERMSIG(*status_);
    return "ended by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  }
  return "ended (wait status " + std::to_string(*status_) + ")";
}

void ChildProcess::terminate() {
  if (running()) {
    ::kill(pid_, SIGTERM);
  }
}

void ChildProcess::kill() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // The end after SIGKILL is not instantaneous, so the child is polled every 10 ms until reaped,
    // for about 5 s at most.
    reapWithin(std::chrono::seconds(5));
  }
}

std::string ChildProcess::lastLines(std::size_t count) const {
  std::ostringstream text;
  text << "  last lines of its standard output:\n" << tail(launch_.output, count);
  text << "  last lines of its standard error:\n" << tail(launch_.errors, count);
  return text.str();
}
