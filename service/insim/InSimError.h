#pragma once

#include <stdexcept>

// An InSim session failed: it could not be opened, it has ended, or the host sent what is not
// InSim. Raised to the caller, which decides whether that ends the session or one request.
class InSimError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
