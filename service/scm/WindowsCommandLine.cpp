#include "WindowsCommandLine.h"

std::string WindowsCommandLine::quote(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are plain unless a quote follows: then each is doubled, and the quote
    // escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + '"';
}

std::string WindowsCommandLine::program(const std::string& line) {
  if (!line.empty() && line.front() == '"') {
    const auto end = line.find('"', 1);
    return line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  return line.substr(0, line.find_first_of(" \t"));
}
