#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// What a load of the operator's files leaves out, line by line. Start-up, every reload and
// `--check` report each line or right not loaded here, and only here, so that they all tell
// it alike: "<file> line <n> not loaded: <why>" or "<file> line <n>: <what> not loaded:
// <why>". Logged as a warning on the service's logger, or, for a check, printed instead.
class LoadWarnings {
 public:
  // Logs every warning.
  LoadWarnings() = default;
  // Prints every warning to `out`, one a line after "WARN ", and logs none.
  explicit LoadWarnings(std::ostream& out) : out_(&out) {}

  LoadWarnings(const LoadWarnings&) = delete;
  LoadWarnings& operator=(const LoadWarnings&) = delete;

  // The whole line of the file is left out.
  void lineNotLoaded(const char* file, std::size_t line, const std::string& why);
  // Part of the line is left out: `what` names it ("right kick of alice").
  void partNotLoaded(const char* file, std::size_t line, const std::string& what,
                     const std::string& why);

  std::size_t count() const { return count_; }

 private:
  void emit(const std::string& text);

  std::ostream* out_ = nullptr;
  std::size_t count_ = 0;
};
