#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

// A scenario program's command line: "--name value" pairs, each name one the program
// knows. Bad input throws std::invalid_argument with a message for the user.
class BenchOptions {
 public:
  BenchOptions(int argc, char** argv, const std::set<std::string>& known);

  // A program path that must be given and exist.
  std::filesystem::path program(const std::string& name) const;
  std::optional<std::string> text(const std::string& name) const;
  // A positive whole number, or the fallback when the option is not given.
  long number(const std::string& name, long fallback) const;

  // The logging setup the service runs with: a log4cplus properties file to place in its
  // working directory (--log-config), or none for its default.
  std::optional<std::filesystem::path> logConfig() const;
  // One line for the report saying which logging setup was used.
  std::string describeLogging() const;

 private:
  std::map<std::string, std::string> values_;
};
