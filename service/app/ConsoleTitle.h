#pragma once

#include <string>

// The title of the console window the service runs in, where it has one: on Windows, where
// an operator sees the title at a glance in the task bar. Elsewhere nothing (a terminal's title
// belongs to its user).
class ConsoleTitle {
 public:
  static void set(const std::string& title);
};
