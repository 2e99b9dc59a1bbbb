#pragma once

#include <stdexcept>
#include <string>

// A file or network operation failed. Raised to the caller, which decides whether the
// failure ends the process, a session, or just one request.
class IOError : public std::runtime_error {
 public:
  explicit IOError(const std::string& message) : IOError(message, message) {}
  // `reason`: what went wrong in a few words, short enough to tell a user in one line
  // ("cannot write admins.txt (File too large)"); the message holds every detail.
  IOError(const std::string& message, const std::string& reason)
      : std::runtime_error(message), reason_(reason) {}

  const char* reason() const noexcept { return reason_.what(); }

 private:
  std::runtime_error reason_;  // copied without throwing, as an exception must be
};
