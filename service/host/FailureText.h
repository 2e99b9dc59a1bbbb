#pragma once

#include <exception>
#include <string>

// A log message with the failure that caused it attached: the message, then the
// failure's own text on the next line.
inline std::string withFailure(const std::string& message, const std::exception& failure) {
  return message + "\n" + failure.what();
}
