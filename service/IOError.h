#pragma once

#include <stdexcept>

// A file or network operation failed. Raised to the caller, which decides whether the
// failure ends the process, a session, or just one request.
class IOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
