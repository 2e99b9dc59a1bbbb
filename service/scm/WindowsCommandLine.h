#pragma once

#include <string>

// Command lines as Windows programs read them: the C runtime (and CommandLineToArgvW) splits
// the line into arguments, with double quotes around blanks and backslashes escaping quotes.
class WindowsCommandLine {
 public:
  // The argument in double quotes, so that it is read back unchanged: a quote in it is
  // escaped, and the backslashes before a quote, or before the closing one ("C:\"), doubled.
  static std::string quote(const std::string& argument);
  // The program of a command line: its first argument, read as Windows reads it (in quotes,
  // or up to the first blank; no escapes).
  static std::string program(const std::string& line);
};
