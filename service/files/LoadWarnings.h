#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "TextFile.h"

// What a load of the operator's files leaves out, line by line, and what it takes as it stands
// though it is likely not what the operator meant. Start-up, every reload and `--check` report
// each of them here, and only here, so that they all tell it alike: "<file> line <n> not loaded:
// <why>", "<file> line <n>: <what> not loaded: <why>", or, for a likely mistake, "<file> line
// <n>: <what>" ("<file>: <what>" for the file as a whole). Logged as a warning on the service's
// logger, or, for a check, printed instead.
class LoadWarnings {
 public:
  enum class Kind { LINE_NOT_LOADED, PART_NOT_LOADED, LIKELY_MISTAKE };

  struct Warning {
    std::string file;
    std::size_t line;  // 0: the file as a whole
    Kind kind;
    std::string text;  // as told
  };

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
  // Every line that is neither blank nor a comment after the blank one that ends the file's
  // records.
  void linesAfterBlank(const char* file, const TextFile::Lines& lines);
  // Taken as it stands, but likely a mistake: `what` names the value, in quotes, and why it
  // looks wrong.
  void likelyMistake(const char* file, std::size_t line, const std::string& what);
  void likelyMistake(const char* file, const std::string& what);

  // A value of the files as the warnings show it: in double quotes, so that blanks around it
  // show.
  static std::string quoted(std::string_view value);
  // True when the value starts or ends with a blank (a byte at or below the space), which the
  // files keep as part of it.
  static bool hasBlanksAround(std::string_view value);

  // Every warning told so far, in order.
  const std::vector<Warning>& told() const { return told_; }
  // How many lines and parts of lines were left out.
  std::size_t notLoaded() const;
  // How many likely mistakes were taken as they stand.
  std::size_t likelyMistakes() const;

 private:
  void emit(const char* file, std::size_t line, Kind kind, std::string text);

  std::ostream* out_ = nullptr;
  std::vector<Warning> told_;
};
