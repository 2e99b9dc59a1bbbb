#pragma once

// The service's entry point.
class Pitwarden {
 public:
  // The exit statuses of the service. The stop and reload signals wait from the first instant
  // until the service can take them. A status other than 0 and 1 is a matter for the operator
  // (systemd's unit does not restart the service for it).
  static constexpr int EXIT_STOPPED = 0;  // by SIGINT or SIGTERM, every session ended cleanly
  static constexpr int EXIT_FAILED = 1;   // an error while it ran, or one of the system's
  static constexpr int EXIT_USAGE = 2;    // arguments it does not take
  static constexpr int EXIT_FOLDER_IN_USE = 75;  // another service runs in the folder
  static constexpr int EXIT_CONFIGURATION = 78;  // a file cannot be read, or cannot be used
  static constexpr int EXIT_BAD_PORT = -1;       // (255) a host line whose port is not a number

  // Runs the Service on the working directory (or the folder --dir names) until SIGINT or
  // SIGTERM (or the console's close on Windows), which ends every session cleanly. Logs a line
  // when it starts and one when it stops, with the exit status; a start-up failure is logged as
  // FATAL and told on standard error. --check, --help and --version do what USAGE says. The
  // records made until the end reach their outputs first, unless an output does not take them
  // within a few seconds.
  static int main(int argc, char** argv);
};
