#pragma once

// The service's entry point.
class Pitwarden {
 public:
  // Sets up logging, then runs the Service on the working directory until SIGINT or SIGTERM
  // (or the console's close on Windows), which ends every session cleanly: returns 0 then.
  // Returns 1 when a file cannot be read or the configuration is unusable (the reason on
  // standard error), -1 after a host line with a bad port. The records made until then reach
  // their outputs first, unless an output does not take them within a few seconds.
  static int main(int argc, char** argv);
};
