/*
 * Forks and executes a program with its output redirected, then lets a test signal it, read from
 * it and wait for it. pid_ names the child until it is reaped; kill() and waitForExit() then set
 * it to -1, after which signal() does nothing and hasEnded() answers true. Piped output gathers in
 * piped_ only when a read method is called, so waitForOutput() does not drain the pipe itself.
 * Output sent to a file is read afresh by each query.
 */
#include "ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "Eventually.h"

namespace {

std::string readFile(const std::filesystem::path& file) {
  // A file that cannot be opened reads as an empty string, so a query made before the child has
  // created it finds nothing.
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

ServiceProcess::ServiceProcess(const std::filesystem::path& program,
                               const std::filesystem::path& workingDirectory,
                               const std::map<std::string, std::string>& environment,
                               const std::vector<std::string>& arguments,
                               std::optional<std::uint64_t> fileSizeLimit, Output standardOutput)
    : out_(workingDirectory / "stdout.txt"), err_(workingDirectory / "stderr.txt") {
  int pipeEnds[2] = {-1, -1};
  // O_CLOEXEC keeps both ends out of the executed program; the copy that dup2 makes as its
  // standard output does not carry the flag.
  if (standardOutput == Output::PIPE && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::string outName = out_.string();
  const std::string errName = err_.string();
  std::vector<std::string> argStrings{program.string()};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  // These pointers refer into argStrings, which must not change until execv has used them.
  std::vector<char*> argv;
  for (auto& a : argStrings) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    const int out = pipeEnds[1] >= 0 ? pipeEnds[1]
                                     : ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    // The output files are opened before the chdir, so their relative names resolve against the
    // test's directory. A relative program path is resolved after it, against the working
    // directory.
    if (out < 0 || err < 0 || in < 0 || ::chdir(workingDirectory.c_str()) != 0) {
      ::_exit(127);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Nothing of the test's own (its sockets, the simulated hosts') goes with the program.
    ::close_range(3, ~0U, 0);
    if (fileSizeLimit) {
      // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit
      // again.
      const rlimit limit{static_cast<rlim_t>(*fileSizeLimit), static_cast<rlim_t>(*fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(127);
      }
    }
    // systemd's variables, where the tests run under it, are for the test runner only.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) {
      ::unsetenv(name);
    }
    for (const auto& [name, value] : environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The parent must drop its writing end, or the pipe would never report end of file. O_NONBLOCK
  // goes on the reading end only, so the program's own writes can still block when the pipe is
  // full.
  if (pipeEnds[0] >= 0) {
    ::close(pipeEnds[1]);
    pipe_ = pipeEnds[0];
    ::fcntl(pipe_, F_SETFL, ::fcntl(pipe_, F_GETFL) | O_NONBLOCK);
  }
}

ServiceProcess::~ServiceProcess() {
  kill();
  closePipe();
}

void ServiceProcess::readPipe() {
  char buffer[64 * 1024];
  ssize_t got = 0;
  // Ends on 0, when the writers are gone, and on -1, which is also what an empty non-blocking pipe
  // gives.
  while (pipe_ >= 0 && (got = ::read(pipe_, buffer, sizeof buffer)) > 0) {
    piped_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ServiceProcess::readPipeUntil(const std::string& text, std::chrono::milliseconds timeout) {
  return readPipeUntil(text, "", timeout);
}

bool ServiceProcess::readPipeUntil(const std::string& text, const std::string& then,
                                   std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        readPipe();
        const auto found = piped_.find(text);
        // An empty `then` is found at once at any position up to the end, so the shorter overload
        // waits for `text` alone.
        return found != std::string::npos &&
               piped_.find(then, found + text.size()) != std::string::npos;
      },
      timeout);
}

void ServiceProcess::closePipe() {
  if (pipe_ >= 0) {
    ::close(pipe_);
    pipe_ = -1;
  }
}

void ServiceProcess::signal(int number) {
  // The guard matters: kill() with a pid of -1 would signal every process the test is allowed to
  // reach.
  if (pid_ > 0) {
    ::kill(pid_, number);
  }
}

void ServiceProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A child that was already reaped skips the loop, so the exit status is reported only once.
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
      }
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

bool ServiceProcess::hasEnded() const {
  if (pid_ <= 0) {
    return true;
  }
  // Looks without reaping, so that waitForExit still gets the status.
  siginfo_t info{};
  // waitid() also returns 0 when the child is still running; si_pid then stays 0, and the
  // comparison tells the two cases apart.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

bool ServiceProcess::waitForOutput(const std::string& text,
                                   std::chrono::milliseconds timeout) const {
  // Once the program has ended, nothing more can come.
  eventually([&] { return output().find(text) != std::string::npos || hasEnded(); }, timeout);
  // Searched once more, because the wait also ends when the program exits, and its last output may
  // hold the text.
  return output().find(text) != std::string::npos;
}

std::string ServiceProcess::output() const {
  return pipe_ >= 0 || !piped_.empty() ? piped_ : readFile(out_);
}

std::string ServiceProcess::errorOutput() const {
  return readFile(err_);
}
