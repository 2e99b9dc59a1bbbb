#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class ServiceControls;
class ServiceNotifier;

// How a service manager other than systemd (the Windows service control manager) runs the
// service: what it is told, and what it may ask while the service runs.
struct ManagedRun {
  // Told how the service is doing; `beat` is how often it hears that the loop turns.
  std::shared_ptr<ServiceNotifier> notifier;
  std::chrono::milliseconds beat{0};
  // The running service, from before its start-up to its end (then nullptr): stop and reload
  // reach it there.
  std::function<void(ServiceControls*)> attached;
  // Start-up failed, or the service stopped by an error, for this reason (one line, the log
  // has it already) with this exit status (as the process would end with it).
  std::function<void(const std::string& reason, int status)> startFailed;
  std::function<void(const std::string& reason, int status)> stoppedByError;
  // The process ends now with this status, without returning from Pitwarden::run: its log
  // output did not take the last records in time.
  std::function<void(int status)> exiting;
};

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

  // The service in the working folder, as main runs it once the arguments are taken: the
  // folder's lock, the logging, the start and the run. With `managed`, for the service manager
  // that runs it: no console (standard output is nobody's: without a logging configuration the
  // records go to the daily file logs/pitwarden.log), no signals (the manager stops and reloads
  // it), and the manager is told how it is doing and why it did not start or stopped by an
  // error. Returns the exit status.
  static int run(const ManagedRun* managed = nullptr);
};
