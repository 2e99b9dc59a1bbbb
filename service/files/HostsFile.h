#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class LoadWarnings;

// One line of hosts.txt: where the host's InSim port is, and its admin password.
struct HostLine {
  std::string hostname;
  int port = 0;
  std::string password;
};

// A host line whose port is not a number: the file cannot be taken.
class BadHostLine : public std::runtime_error {
 public:
  // `line`: the line without its password.
  explicit BadHostLine(const std::string& line) : std::runtime_error(describe(line)), line_(line) {}
  const std::string& line() const { return line_; }
  // what() as a whole: a line may hold a NUL byte, where what() ends.
  std::string message() const { return describe(line_); }

 private:
  static std::string describe(const std::string& line) { return "Bad port in host line: " + line; }

  std::string line_;
};

// The format of hosts.txt: one host a line, "host;port;password"; comments and what follows the
// first blank line hold none.
class HostsFile {
 public:
  static constexpr const char* NAME = "hosts.txt";
  // The longest admin password InSim's init takes (its field of 16 bytes ends with a NUL).
  static constexpr std::size_t MAX_PASSWORD_LENGTH = 15;

  // Appends every host line of `contents` to `hosts`, in file order; each line that is not
  // loaded, and each value that looks like a mistake, goes to `warnings` (never a password).
  // A host (name and port) listed twice is loaded once. Throws BadHostLine, naming the line
  // without its password, for a port that is not a number (the lines before it are appended).
  static void parse(std::string_view contents, LoadWarnings& warnings,
                    std::vector<HostLine>& hosts);
};

// A port field of a host line, or any number setting: an optional '-' and decimal digits within
// 32 bits, nothing else.
std::optional<int> parseDecimal(std::string_view field);
