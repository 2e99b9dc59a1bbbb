#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// A program started for an end-to-end test: its standard output and error go to files
// in its working directory (or its standard output to a pipe the test reads when it
// chooses); it is killed when the object goes. A file-size limit, when given, is the most
// any file the program writes may hold (standard output included), as a full disk or a quota
// would have it.
class ServiceProcess {
 public:
  enum class Output { FILE, PIPE };

  ServiceProcess(const std::filesystem::path& program,
                 const std::filesystem::path& workingDirectory,
                 const std::map<std::string, std::string>& environment = {},
                 const std::vector<std::string>& arguments = {},
                 std::optional<std::uint64_t> fileSizeLimit = std::nullopt,
                 Output standardOutput = Output::FILE);
  ~ServiceProcess();

  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // The exit status as the program returned it (low 8 bits), or none if it was still
  // running at the timeout or ended by a signal.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // False at the timeout, or as soon as the program has ended without printing `text`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
  // True once the program has ended (it is not reaped: waitForExit still reports it).
  bool hasEnded() const;
  // Standard output: the file's contents, or what has been read from the pipe so far.
  std::string output() const;
  std::string errorOutput() const;

  // With the output in a pipe: reads what the program has written, without waiting for more.
  void readPipe();
  // Reads the pipe until `text` has come (and `then` after it, when given), at most for
  // `timeout`; false when it has not.
  bool readPipeUntil(const std::string& text, std::chrono::milliseconds timeout);
  bool readPipeUntil(const std::string& text, const std::string& then,
                     std::chrono::milliseconds timeout);
  // The program's next writes fail (its reader has gone away).
  void closePipe();
  // Sends a signal (SIGTERM, ...) to the program.
  void signal(int number);
  pid_t pid() const { return pid_; }
  void kill();

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
  std::filesystem::path err_;
  int pipe_ = -1;  // the reading end
  std::string piped_;
};
