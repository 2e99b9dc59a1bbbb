#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "UniqueFd.h"

// A program started by the benchmark, with its standard output and error in files (or its
// standard output in a pipe the benchmark reads when it chooses). It is killed when the
// object goes, if it still runs. Waiting for it to end while the driver serves its hosts is
// stopServing()'s job (Waiting.h).
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  struct Launch {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path workingDirectory;
    std::filesystem::path output;  // standard output, unless outputToPipe
    bool outputToPipe = false;
    std::filesystem::path errors;  // standard error
    // Set in the child's environment; an empty value removes the variable.
    std::map<std::string, std::string> environment;
  };

  explicit ChildProcess(Launch launch);
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The reading end of the pipe that is its standard output (non-blocking); -1 when its
  // output goes to a file.
  int outputPipe() const { return outputPipe_.get(); }
  // Taken just before the process was started.
  Clock::time_point startedAt() const { return startedAt_; }

  // False once it has ended (it is then reaped, and howItEnded() says how).
  bool running();
  std::string howItEnded() const;

  // Asks it to end (SIGTERM).
  void terminate();
  // Ends it at once (SIGKILL) and reaps it, waiting a few seconds at most.
  void kill();

  // The last lines of its standard output and error, for a report of its death.
  std::string lastLines(std::size_t count) const;

 private:
  bool reapWithin(std::chrono::milliseconds limit);

  Launch launch_;
  pid_t pid_ = -1;
  Clock::time_point startedAt_;
  std::optional<int> status_;
  UniqueFd outputPipe_;
};
